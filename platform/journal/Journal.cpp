#include "platform/journal/Journal.h"

#include "platform/common/LateLibrary.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace platform {

namespace {

constexpr char kJournalSocket[] = "/run/systemd/journal/socket";
constexpr int kFacilityCron = 9 << 3;

struct SdJournal {
    int (*sendv)(const struct iovec* iov, int n);
};

const SdJournal* Journal() {
    return LateTable<SdJournal>("libsystemd.so.0", [](const LateLibrary& library, SdJournal& sd) {
        return library.Bind("sd_journal_sendv", sd.sendv);
    });
}

} // namespace

bool JournalRunning() {
    struct stat info {};
    return ::stat(kJournalSocket, &info) == 0 && S_ISSOCK(info.st_mode);
}

Status SendJournalRecord(LogPriority priority, const std::vector<JournalField>& fields) {
    const SdJournal* sd = Journal();
    if (sd == nullptr || !JournalRunning()) {
        return Status::NotFound;
    }
    // sd_journal_sendv takes "NAME=value" items; values may hold newlines.
    std::vector<std::string> items;
    items.reserve(fields.size() + 1);
    items.push_back("PRIORITY=" + std::to_string(static_cast<int>(priority)));
    for (const JournalField& field : fields) {
        items.push_back(field.first + "=" + field.second);
    }
    std::vector<struct iovec> vector(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        vector[i].iov_base = items[i].data();
        vector[i].iov_len = items[i].size();
    }
    return sd->sendv(vector.data(), static_cast<int>(vector.size())) < 0 ? Status::Failed
                                                                         : Status::Success;
}

Status SendSyslogMessage(const std::string& socketPath, LogPriority priority,
                         const std::string& tag, const std::string& text) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.empty() || socketPath.size() >= sizeof(address.sun_path)) {
        return Status::InvalidParameter;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return Status::Failed;
    }
    // The daemons of this kind take the old BSD form: <PRI>Mmm dd hh:mm:ss TAG[PID]: TEXT.
    char stamp[32] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
    std::string line = "<" + std::to_string(kFacilityCron | static_cast<int>(priority)) + ">" +
                       stamp + " " + tag + "[" + std::to_string(::getpid()) + "]: ";
    for (const char c : text) {
        line.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c);
    }
    const ssize_t sent = ::sendto(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::close(fd);
    if (sent >= 0) {
        return Status::Success;
    }
    return error == ENOENT || error == ECONNREFUSED ? Status::NotFound : Status::Failed;
}

} // namespace platform
