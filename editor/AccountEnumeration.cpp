/*
 * Collects the accounts of a server by calling a batch function until it reports the end,
 * appending each batch to the caller's list. The public entry point only supplies the platform's
 * function, so the loop also runs with any other function of the same shape.
 */
#include "editor/AccountEnumeration.h"

namespace {

constexpr uint32_t InfoLevel = 10;
constexpr uint32_t PreferredMaxLength = 1600;

} // namespace

platform::Status EnumerateAllAccounts(const std::u16string& server,
                                      std::vector<platform::UserInfo10>& accounts) {
    return EnumerateAccountsInBatches(server, accounts, &platform::EnumerateUsers);
}

platform::Status EnumerateAccountsInBatches(const std::u16string& server,
                                            std::vector<platform::UserInfo10>& accounts,
                                            UserBatchFunction batchFunction) {
    const uint32_t filter = platform::FilterNormalAccount | platform::FilterInterdomainTrustAccount;
    // The batch function moves this handle on by reference, so it has to outlive the loop body.
    // Zero starts at the first account.
    uint32_t resumeHandle = 0;
    for (;;) {
        std::vector<platform::UserInfo10> batch;
        uint32_t totalEntries = 0;
        platform::Status status = batchFunction(server, InfoLevel, filter, PreferredMaxLength,
                                                batch, totalEntries, resumeHandle);
        if (status != platform::Status::Success && status != platform::Status::MoreData) {
            return status;
        }
        // Appending keeps whatever the caller's list already held. Batches of 20 and 20 with
        // MoreData, then 5 with Success, add 45 accounts.
        accounts.insert(accounts.end(), std::make_move_iterator(batch.begin()),
                        std::make_move_iterator(batch.end()));
        // A server that reports more data but returns none would loop forever.
        if (status == platform::Status::Success || batch.empty()) {
            return platform::Status::Success;
        }
    }
}
