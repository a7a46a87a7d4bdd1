// The network browser's enumeration over the network map.
#include "RemoteFixture.h"

#include "platform/network/Network.h"

#include <chrono>

using namespace platform;

namespace {

// Walks the network map from the provider to its workgroups to their computers, where an entry
// read at one level is the parent that opens the next. ReadAll does the whole cycle: OpenEnum,
// EnumResource until NoMoreItems, then CloseEnum, checking each batch against its count and buffer
// size on the way. Tests about limits, failures, delays or closed handles call these functions
// themselves. The map and settings are changed before the open they are meant to affect.
class NetworkEnumTest : public RemoteFixture {
protected:
    // Every record below `parent`, read in batches of `bufferSize` bytes.
    std::vector<NetResource> ReadAll(const NetResource* parent, uint32_t bufferSize = 16384,
                                     int* batches = nullptr) {
        NetworkEnum handle;
        EXPECT_EQ(OpenEnum(ResourceScopeGlobalNet, ResourceTypeAny, ResourceUsageContainer, parent,
                           handle),
                  Status::Success);
        std::vector<NetResource> all;
        int calls = 0;
        for (;;) {
            // Asks for as many records as fit. The call overwrites count with the number it
            // returned, so it is set again for each batch.
            uint32_t count = 0xFFFFFFFF;
            std::vector<NetResource> batch;
            const Status s = EnumResource(handle, count, bufferSize, batch);
            if (s == Status::NoMoreItems) {
                break;
            }
            EXPECT_EQ(s, Status::Success);
            // EXPECT_EQ does not end the function, so without this break a lasting error would
            // loop forever.
            if (!Succeeded(s)) {
                break;
            }
            EXPECT_EQ(count, batch.size());
            uint32_t used = 0;
            for (const auto& r : batch) {
                used += NetResourceSize(r);
            }
            EXPECT_LE(used, bufferSize);
            all.insert(all.end(), batch.begin(), batch.end());
            // Counts only calls that delivered a batch, not the last one that answers NoMoreItems.
            ++calls;
        }
        EXPECT_EQ(CloseEnum(handle), Status::Success);
        if (batches != nullptr) {
            *batches = calls;
        }
        return all;
    }
};

TEST_F(NetworkEnumTest, ThreeLevelsComeFromTheMap) {
    AddToMap("workgroup OFFICE\ncomputer GAMMA ssh gamma.example.org\ncomputer DELTA\n");
    const auto providers = ReadAll(nullptr);
    ASSERT_EQ(providers.size(), 1u);
    EXPECT_EQ(providers[0].remoteName, u"Microsoft Windows Network");
    EXPECT_EQ(providers[0].displayType, ResourceDisplayTypeNetwork);

    const auto workgroups = ReadAll(&providers[0]);
    ASSERT_EQ(workgroups.size(), 2u);
    EXPECT_EQ(workgroups[0].remoteName, u"LAB");
    EXPECT_EQ(workgroups[1].remoteName, u"OFFICE");
    EXPECT_EQ(workgroups[1].displayType, ResourceDisplayTypeDomain);

    const auto office = ReadAll(&workgroups[1]);
    ASSERT_EQ(office.size(), 2u);
    EXPECT_EQ(office[0].remoteName, u"\\\\GAMMA");
    EXPECT_EQ(office[1].remoteName, u"\\\\DELTA");
    EXPECT_EQ(office[0].displayType, ResourceDisplayTypeServer);
    // BETA comes from the fixture's own map, under LAB. Here at() throws on an empty list instead
    // of reading past its end.
    EXPECT_EQ(ReadAll(&workgroups[0]).at(0).remoteName, u"\\\\BETA");
    EXPECT_TRUE(ReadAll(&office[0]).empty()); // a computer has no containers

    // Only the name differs from a parent that opens, so the name alone must cause NotFound.
    NetResource unknown = workgroups[0];
    unknown.remoteName = u"NOWHERE";
    NetworkEnum handle;
    EXPECT_EQ(
        OpenEnum(ResourceScopeGlobalNet, ResourceTypeAny, ResourceUsageContainer, &unknown, handle),
        Status::NotFound);
    EXPECT_FALSE(handle.IsOpen());
}

TEST_F(NetworkEnumTest, BatchesHoldWhatFitsTheBuffer) {
    std::string lines = "workgroup BIG\n";
    for (int i = 0; i < 600; ++i) {
        lines += "computer COMPUTER-NUMBER-" + std::to_string(i) + "\n";
    }
    AddToMap(lines);
    NetResource big;
    big.displayType = ResourceDisplayTypeDomain;
    big.remoteName = u"BIG";
    int batches = 0;
    const auto computers = ReadAll(&big, 16384, &batches);
    ASSERT_EQ(computers.size(), 600u);
    // Computers keep the order of their map lines across batches, so the last line added is the
    // last record.
    EXPECT_EQ(computers[599].remoteName, u"\\\\COMPUTER-NUMBER-599");
    // About 140 bytes a record: several 16384-byte batches.
    EXPECT_GT(batches, 4);

    NetworkEnum handle;
    ASSERT_EQ(
        OpenEnum(ResourceScopeGlobalNet, ResourceTypeAny, ResourceUsageContainer, &big, handle),
        Status::Success);
    // The count limits this batch, since the buffer has room for far more than two.
    uint32_t count = 2;
    std::vector<NetResource> batch;
    ASSERT_EQ(EnumResource(handle, count, 16384, batch), Status::Success);
    EXPECT_EQ(count, 2u);
    count = 0xFFFFFFFF;
    // The fixed part takes 32 bytes and the name \\COMPUTER-NUMBER-2 with its zero another 40, so
    // 40 bytes cannot hold the record. The call must leave the position where it was.
    EXPECT_EQ(EnumResource(handle, count, 40, batch), Status::MoreData); // not even one fits
    EXPECT_EQ(count, 0u);
    // The assignment yields count itself, so the call can still write its result there. Records 0
    // and 1 were read before the failed call, so number 2 is due.
    ASSERT_EQ(EnumResource(handle, count = 1, 16384, batch), Status::Success);
    EXPECT_EQ(batch[0].remoteName, u"\\\\COMPUTER-NUMBER-2"); // nothing was lost
    EXPECT_EQ(CloseEnum(handle), Status::Success);
    EXPECT_EQ(EnumResource(handle, count, 16384, batch), Status::InvalidHandle);
}

TEST_F(NetworkEnumTest, SettingsRenameTheProviderOrFailALevel) {
    AddSetting(m_alpha, "network_provider=Some Other Network");
    const auto providers = ReadAll(nullptr);
    ASSERT_EQ(providers.size(), 1u);
    EXPECT_EQ(providers[0].remoteName, u"Some Other Network");

    // Takes effect on the next open without a restart. The provider level still opens; only the
    // level below it fails, and already at OpenEnum.
    AddSetting(m_alpha, "network_fail_level=workgroups");
    NetworkEnum handle;
    ASSERT_EQ(
        OpenEnum(ResourceScopeGlobalNet, ResourceTypeAny, ResourceUsageContainer, nullptr, handle),
        Status::Success);
    NetworkEnum workgroups;
    EXPECT_EQ(OpenEnum(ResourceScopeGlobalNet, ResourceTypeAny, ResourceUsageContainer,
                       &providers[0], workgroups),
              Status::Unreachable);
    // The value set last wins over workgroups, so now the top level fails.
    AddSetting(m_alpha, "network_fail_level=providers");
    EXPECT_EQ(
        OpenEnum(ResourceScopeGlobalNet, ResourceTypeAny, ResourceUsageContainer, nullptr, handle),
        Status::Unreachable);
}

TEST_F(NetworkEnumTest, ASlowNetworkIsSlowAtEveryRead) {
    AddSetting(m_alpha, "network_delay_ms=150");
    NetworkEnum handle;
    ASSERT_EQ(
        OpenEnum(ResourceScopeGlobalNet, ResourceTypeAny, ResourceUsageContainer, nullptr, handle),
        Status::Success);
    // The clock starts after the open, so only the two reads count: 2 * 150 = 300 ms. The read
    // that finds nothing more is delayed like the first.
    const auto start = std::chrono::steady_clock::now();
    uint32_t count = 0xFFFFFFFF;
    std::vector<NetResource> batch;
    ASSERT_EQ(EnumResource(handle, count, 16384, batch), Status::Success);
    EXPECT_EQ(EnumResource(handle, count, 16384, batch), Status::NoMoreItems);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST_F(NetworkEnumTest, OnlyTheWholeNetworksContainersAreKnown) {
    NetworkEnum handle;
    EXPECT_EQ(
        OpenEnum(ResourceScopeConnected, ResourceTypeAny, ResourceUsageContainer, nullptr, handle),
        Status::NotSupported);
    // An unknown usage bit is a wrong parameter, whereas the scope above is a known one that is
    // not supported.
    EXPECT_EQ(OpenEnum(ResourceScopeGlobalNet, ResourceTypeAny, 0x80, nullptr, handle),
              Status::InvalidParameter);
    // Asking for connectable resources is valid, but the map has none, so the open succeeds and
    // the first read ends the list.
    ASSERT_EQ(OpenEnum(ResourceScopeGlobalNet, ResourceTypeAny, ResourceUsageConnectable, nullptr,
                       handle),
              Status::Success);
    uint32_t count = 0xFFFFFFFF;
    std::vector<NetResource> batch;
    EXPECT_EQ(EnumResource(handle, count, 16384, batch), Status::NoMoreItems);
}

TEST(NetResourceSize, CountsTheFixedPartAndEachTextWithItsZero) {
    NetResource r;
    r.localName.clear();
    r.remoteName = u"\\\\AB";
    r.comment.clear();
    r.provider = u"P";
    // Characters take two bytes: \\AB with its zero is 2 * 5 = 10 and P is 2 * 2 = 4, which gives
    // 46 in all. The empty texts add nothing, not even a zero.
    EXPECT_EQ(NetResourceSize(r), 32u + 2 * 5 + 2 * 2);
}

} // namespace
