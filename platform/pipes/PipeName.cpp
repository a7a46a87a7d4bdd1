#include "platform/pipes/PipeName.h"

#include "platform/common/Text.h"
#include "platform/root/Root.h"
#include "platform/root/RootFiles.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The platform's longest pipe name.
constexpr size_t kMaxNameLength = 256;
// A socket's whole address must fit in sun_path (108 bytes), so longer names
// keep their start and get a hash of the whole name instead of the rest.
constexpr size_t kMaxFileName = 60;
// 40 bytes of the name, '~' and 16 hex digits make 57, within kMaxFileName.
constexpr size_t kKeptPrefix = 40;

// 64-bit FNV-1a. Its result depends on the bytes alone, so separate programs derive the same file
// name; std::hash does not promise that.
uint64_t Fnv1a(const std::string& text) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        hash = (hash ^ c) * 0x100000001b3ull;
    }
    return hash;
}

// The counterpart of UpperCase for the letters it knows (ASCII, Latin-1).
std::u16string LowerCase(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out) {
        // 0xD7 is the multiplication sign, which has no small form.
        if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
            c = static_cast<char16_t>(c + 0x20);
        }
    }
    return out;
}

bool EqualsPipeWord(std::u16string_view word) {
    return EqualsNoCase(word, u"pipe");
}

Status MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) == 0) {
        // Whatever the umask: every client must reach the pipes' sockets.
        ::chmod(path.c_str(), 0755);
    } else if (errno != EEXIST) {
        // An existing entry is no failure here, as another process may have made the folder first;
        // the stat below then checks that it really is a folder.
        return errno == EACCES ? Status::AccessDenied : Status::PathNotFound;
    }
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return Status::PathNotFound;
    }
    return Status::Success;
}

} // namespace

Status PipeName::Parse(const std::u16string& path, PipeName& name) {
    // "\\" COMPUTER "\" "pipe" "\" NAME; NAME may hold further backslashes.
    if (path.size() < 2 || path[0] != u'\\' || path[1] != u'\\') {
        return Status::InvalidParameter;
    }
    // For \\.\pipe\foo, computerEnd is 3, wordEnd is 8 and the name starts at 9. A computerEnd of
    // 2 means that the computer part is empty.
    const size_t computerEnd = path.find(u'\\', 2);
    if (computerEnd == std::u16string::npos || computerEnd == 2) {
        return Status::InvalidParameter;
    }
    const size_t wordEnd = path.find(u'\\', computerEnd + 1);
    if (wordEnd == std::u16string::npos || !EqualsPipeWord(std::u16string_view(path).substr(
                                               computerEnd + 1, wordEnd - computerEnd - 1))) {
        return Status::InvalidParameter;
    }
    const std::u16string pipeName = path.substr(wordEnd + 1);
    // The name becomes a single entry in a folder, so a slash, a NUL or a dot name cannot be
    // accepted. The length is counted in UTF-16 units, before conversion.
    if (pipeName.empty() || pipeName.size() > kMaxNameLength || pipeName == u"." ||
        pipeName == u".." || pipeName.find(u'/') != std::u16string::npos ||
        pipeName.find(u'\0') != std::u16string::npos) {
        return Status::InvalidParameter;
    }
    std::string fileName = ToUtf8(LowerCase(pipeName));
    // This limit counts UTF-8 bytes, so a name with accented letters reaches it sooner. The hash
    // covers the whole folded name and tells apart long names that share a start.
    if (fileName.size() > kMaxFileName) {
        char hash[20];
        std::snprintf(hash, sizeof hash, "~%016llx",
                      static_cast<unsigned long long>(Fnv1a(fileName)));
        fileName = fileName.substr(0, kKeptPrefix) + hash;
    }
    // Set after all the checks, so a failed Parse leaves name as it was.
    name.m_computer = path.substr(2, computerEnd - 2);
    name.m_fileName = std::move(fileName);
    return Status::Success;
}

std::string PipeName::SocketFile() const {
    return Root::RuntimeDir() + "/pipe/" + m_fileName;
}

std::string PipeName::InfoFile() const {
    return Root::RuntimeDir() + "/pipe-info/" + m_fileName;
}

std::string PipeName::AdminSocketFile() const {
    return Root::RuntimeDir() + "/pipe-admin/" + m_fileName;
}

Status PipeName::EnsureAdminFolder() {
    gid_t admins = 0;
    if (::geteuid() != 0 || !FindAdministratorsGroup(Root::Path(), admins)) {
        return Status::AccessDenied;
    }
    const std::string folder = Root::RuntimeDir() + "/pipe-admin";
    if (::mkdir(folder.c_str(), 0750) != 0 && errno != EEXIST) {
        return Status::AccessDenied;
    }
    struct stat info;
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        ::chown(folder.c_str(), 0, admins) != 0 || ::chmod(folder.c_str(), 0750) != 0) {
        return Status::AccessDenied;
    }
    return Status::Success;
}

Status PipeName::EnsureFolders() {
    struct stat info;
    // The root itself is not created here; its absence is reported instead.
    if (::stat(Root::Path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return Status::PathNotFound;
    }
    // The parent comes first, because mkdir makes one level at a time.
    for (const std::string& folder :
         {Root::RuntimeDir(), Root::RuntimeDir() + "/pipe", Root::RuntimeDir() + "/pipe-info"}) {
        const Status s = MakeFolder(folder);
        if (!Succeeded(s)) {
            return s;
        }
    }
    return Status::Success;
}

} // namespace platform
