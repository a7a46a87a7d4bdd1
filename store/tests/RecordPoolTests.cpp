/*
 * Checks a pool of fixed-size records: slots are aligned and do not overlap, freed slots are
 * handed out again, blocks without a record in use are given back, and several threads may share a
 * pool. The first three tests take raw slots from a pool of their own, write patterns into them
 * and free them all, after which Blocks() must be 0. The last one creates and destroys accounts
 * and entries in the ordinary way and compares the block counts of their shared pools before and
 * after.
 */
#include "store/CronEntry.h"
#include "store/RecordPool.h"
#include "store/TabEntry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

// 27 * 8 = 216 bytes, all of them filled by the tests, so an overlap of two slots changes a word
// that is checked.
struct Record {
    uint64_t words[27];
};

TEST(RecordPool, RecordsAreDistinctAlignedAndKeepTheirBytes) {
    RecordPool pool(sizeof(Record), alignof(Record));
    std::vector<Record*> records;
    // Several blocks' worth, each record filled with its own pattern.
    for (int i = 0; i < 1000; ++i) {
        // Allocate gives raw memory; Record is a plain array of numbers, so it is filled without a
        // constructor and freed without a destructor.
        auto* record = static_cast<Record*>(pool.Allocate());
        ASSERT_EQ(reinterpret_cast<uintptr_t>(record) % alignof(Record), 0u);
        std::fill(std::begin(record->words), std::end(record->words), uint64_t(i));
        records.push_back(record);
    }
    // With a single block the test would not cover the passage from one block to the next.
    EXPECT_GT(pool.Blocks(), 1u);
    // Read back only after all 1000 are written, so that damage done by a later record to an
    // earlier one shows.
    for (size_t i = 0; i < records.size(); ++i) {
        for (uint64_t word : records[i]->words) {
            ASSERT_EQ(word, i) << "record " << i << " was overwritten";
        }
    }
    for (Record* record : records) {
        pool.Free(record);
    }
    EXPECT_EQ(pool.Blocks(), 0u);
}

TEST(RecordPool, FreedSlotsAreUsedAgainAndEmptyBlocksGoBack) {
    RecordPool pool(sizeof(Record), alignof(Record));
    std::vector<void*> records;
    for (int i = 0; i < 2000; ++i) {
        records.push_back(pool.Allocate());
    }
    const size_t blocks = pool.Blocks();
    // Every other record freed, in a shuffled order: no block empties, and
    // as many new records fit without a new block.
    std::vector<void*> freed;
    for (size_t i = 0; i < records.size(); i += 2) {
        freed.push_back(records[i]);
    }
    // The fixed seed repeats the same order on each run, so a failure can be reproduced.
    std::shuffle(freed.begin(), freed.end(), std::mt19937(7));
    for (void* record : freed) {
        pool.Free(record);
    }
    EXPECT_EQ(pool.Blocks(), blocks);
    std::set<void*> again;
    for (size_t i = 0; i < freed.size(); ++i) {
        again.insert(pool.Allocate());
    }
    // Equal sets mean that the 1000 new records took exactly the 1000 freed slots: a slot given
    // out twice would make the set smaller, and a fresh slot would bring in a foreign address.
    EXPECT_EQ(again, std::set<void*>(freed.begin(), freed.end()));
    EXPECT_EQ(pool.Blocks(), blocks);
    for (size_t i = 1; i < records.size(); i += 2) {
        pool.Free(records[i]);
    }
    for (void* record : again) {
        pool.Free(record);
    }
    EXPECT_EQ(pool.Blocks(), 0u);
}

TEST(RecordPool, ThreadsAllocateAndFreeAtOnce) {
    RecordPool pool(sizeof(Record), alignof(Record));
    std::vector<std::thread> threads;
    // Sized before the threads start; each thread appends only to its own element, so the lists
    // need no lock.
    std::vector<std::vector<Record*>> kept(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&pool, &kept, t] {
            for (int round = 0; round < 50; ++round) {
                std::vector<Record*> mine;
                for (int i = 0; i < 100; ++i) {
                    auto* record = static_cast<Record*>(pool.Allocate());
                    // The pattern is the thread's number, so a slot handed to two threads at once
                    // can show the other's number in the check below.
                    std::fill(std::begin(record->words), std::end(record->words), uint64_t(t));
                    mine.push_back(record);
                }
                for (Record* record : mine) {
                    for (uint64_t word : record->words) {
                        if (word != uint64_t(t)) {
                            ADD_FAILURE() << "a record was shared between threads";
                            return;
                        }
                    }
                }
                // Half go back at once, half stay to the end.
                for (size_t i = 0; i < mine.size(); ++i) {
                    if (i % 2 == 0) {
                        pool.Free(mine[i]);
                    } else {
                        kept[t].push_back(mine[i]);
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // 4 * 50 * 50 = 10000 records are left, freed here by a thread that did not allocate them. The
    // joins come first, as the lists must no longer change.
    for (const auto& records : kept) {
        for (Record* record : records) {
            pool.Free(record);
        }
    }
    EXPECT_EQ(pool.Blocks(), 0u);
}

TEST(RecordPool, DestroyedSchedulesLeaveNoBlockBehind) {
    // Account records, their entries and the list's nodes come from pools;
    // a freed list of accounts returns every block it took.
    if (!KV_RECORD_POOL) {
        GTEST_SKIP() << "records come from the heap under AddressSanitizer";
    }
    // These pools serve the whole process and may already hold blocks, so the counts are compared
    // with their start and not with 0.
    const size_t entryBlocks = PoolFor<CCronEntry>().Blocks();
    const size_t accountBlocks = PoolFor<CTabEntry>().Blocks();
    {
        // The inner scope destroys the accounts, and with them their entries, before the counts
        // are taken again.
        std::list<std::unique_ptr<CTabEntry>> accounts;
        for (uint32_t account = 1; account <= 500; ++account) {
            accounts.push_back(std::make_unique<CTabEntry>());
            accounts.back()->AccountNumber = account;
            for (uint32_t i = 1; i <= 6; ++i) {
                auto entry = std::make_unique<CCronEntry>();
                entry->EntryNumber = i;
                entry->CmdString = u"a command longer than the short-string buffer";
                entry->Password = u"secret";
                accounts.back()->EntryList.push_back(std::move(entry));
            }
        }
        // Shows that the 3000 entries really took blocks; otherwise the equality at the end would
        // hold without proving anything.
        EXPECT_GT(PoolFor<CCronEntry>().Blocks(), entryBlocks);
        EXPECT_GT(PoolFor<CTabEntry>().Blocks(), accountBlocks);
        uint32_t account = 1;
        for (const auto& tab : accounts) {
            // The numbers written at creation must still be there, in order, after all later
            // records were allocated.
            ASSERT_EQ(tab->AccountNumber, account++);
            uint32_t expected = 1;
            for (const auto& entry : tab->EntryList) {
                ASSERT_EQ(entry->EntryNumber, expected++);
            }
        }
    }
    EXPECT_EQ(PoolFor<CCronEntry>().Blocks(), entryBlocks);
    EXPECT_EQ(PoolFor<CTabEntry>().Blocks(), accountBlocks);
}

} // namespace
