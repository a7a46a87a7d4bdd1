#pragma once

#include "platform/common/Status.h"

#include <string>

namespace platform {

// A pipe path "\\COMPUTER\pipe\NAME" taken apart, and where a pipe of this
// computer lives below the root:
//   run/pipe/<name>       the server's socket
//   run/pipe-info/<name>  the server's lock and its default time-out
//   run/pipe-admin/<name> the administrators' own door of a pipe that only
//                         they may open (the folder is root's and the
//                         administrators group's alone)
// Names are found ignoring letter case, so the files carry them in lower case;
// a long name is cut and ends in a hash of the whole, to fit a socket address.
class PipeName {
public:
    // InvalidParameter when the path has not that form or NAME cannot be a
    // file name ("/", a zero, "." or "..", more than 256 characters).
    static Status Parse(const std::u16string& path, PipeName& name);

    const std::u16string& Computer() const { return m_computer; }
    std::string SocketFile() const;
    std::string InfoFile() const;
    std::string AdminSocketFile() const;
    // The administrators' folder, made or set right: root's, of the group,
    // mode 0750. Only root can do it.
    static Status EnsureAdminFolder();

    // Makes the two folders (for every user to read, root's to write).
    static Status EnsureFolders();

private:
    std::u16string m_computer; // "." or a computer's name
    std::string m_fileName;    // NAME in lower case, UTF-8
};

} // namespace platform
