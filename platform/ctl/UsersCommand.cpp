// platformctl users: the computer's normal accounts, "NAME<TAB>FULL NAME" a line.
#include "platform/common/Status.h"
#include "platform/common/Text.h"
#include "platform/ctl/Commands.h"
#include "platform/users/Users.h"

#include <cstdio>

namespace {

constexpr uint32_t kBatchBytes = 4096;

// The platform's text for the failure, without its line break.
void ReportFailure(platform::Status status) {
    std::string text = platform::ToUtf8(platform::FormatStatusText(platform::Code(status)));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    // Keeps the message from being blank when the status has no text.
    if (text.empty()) {
        text = "error " + std::to_string(platform::Code(status));
    }
    std::fprintf(stderr, "platformctl: %s\n", text.c_str());
}

} // namespace

int RunUsersCommand(const CommandContext& context, const std::vector<std::string>& args) {
    if (!args.empty()) {
        std::fprintf(stderr, "usage: platformctl users\n");
        return 2;
    }
    // Lives outside the loop because it carries the position from one batch to the next; set back
    // to 0 it would start the list again.
    uint32_t resume = 0;
    platform::Status status;
    do {
        std::vector<platform::UserInfo10> users;
        uint32_t total = 0;
        status = platform::EnumerateUsers(context.computer, 10, platform::FilterNormalAccount,
                                          kBatchBytes, users, total, resume);
        // MoreData is no failure: its batch is printed like the last one, and the loop then asks
        // for the next. If a later batch fails, the lines already printed stay and the status is
        // 1.
        if (status != platform::Status::Success && status != platform::Status::MoreData) {
            ReportFailure(status);
            return 1;
        }
        for (const auto& user : users) {
            std::printf("%s\t%s\n", platform::ToUtf8(user.name).c_str(),
                        platform::ToUtf8(user.fullName).c_str());
        }
    } while (status == platform::Status::MoreData);
    // Output is buffered, so a full disk or closed pipe may show only at the flush. It then
    // becomes status 1 instead of a silently short list.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
