#include "editor/AccountEnumeration.h"

#include "store/ScheduleAccounts.h"

#include <unordered_set>

namespace {

constexpr uint32_t InfoLevel = 10;
constexpr uint32_t PreferredMaxLength = 1600;

} // namespace

platform::Status EnumerateAllAccounts(const std::u16string& server,
                                      std::vector<platform::UserInfo10>& accounts) {
    const platform::Status status =
        EnumerateAccountsInBatches(server, accounts, &platform::EnumerateUsers);
    if (!platform::Succeeded(status)) {
        return status;
    }
    // The other accounts after the normal ones, so that these keep their
    // numbers: only those with entries or on the Allow list.
    std::vector<platform::UserInfo10> others;
    EnumerateAccountsInBatches(server, others, &platform::EnumerateUsers,
                               platform::FilterSystemAccount);
    if (!others.empty()) {
        const size_t start = server.find_first_not_of(u'\\');
        const std::u16string computer =
            start == std::u16string::npos ? std::u16string() : server.substr(start);
        const std::unordered_set<std::u16string> scheduled = NamesInSchedule(computer);
        for (platform::UserInfo10& other : others) {
            if (scheduled.count(other.name) != 0) {
                accounts.push_back(std::move(other));
            }
        }
    }
    return platform::Status::Success;
}

platform::Status EnumerateAccountsInBatches(const std::u16string& server,
                                            std::vector<platform::UserInfo10>& accounts,
                                            UserBatchFunction batchFunction, uint32_t filter) {
    uint32_t resumeHandle = 0;
    for (;;) {
        std::vector<platform::UserInfo10> batch;
        uint32_t totalEntries = 0;
        platform::Status status = batchFunction(server, InfoLevel, filter, PreferredMaxLength,
                                                batch, totalEntries, resumeHandle);
        if (status != platform::Status::Success && status != platform::Status::MoreData) {
            return status;
        }
        accounts.insert(accounts.end(), std::make_move_iterator(batch.begin()),
                        std::make_move_iterator(batch.end()));
        // A server that reports more data but returns none would loop forever.
        if (status == platform::Status::Success || batch.empty()) {
            return platform::Status::Success;
        }
    }
}
