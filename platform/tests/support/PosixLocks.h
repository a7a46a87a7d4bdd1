#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// The POSIX locks process `pid` holds on the file at `path`, as /proc/locks
// lists them; -1 when the file is not there. A SQLite connection holds some
// on its database for as long as it is open: a count that falls while it is
// open means another descriptor of the file was closed beside it.
inline int PosixLocksHeldOn(const std::string& path, pid_t pid = getpid()) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return -1;
    }
    const std::string inode = ":" + std::to_string(info.st_ino);
    std::ifstream locks("/proc/locks");
    int count = 0;
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, advisory, access, holder, where;
        fields >> number >> kind;
        if (kind == "->") {
            continue; // a waiter, not a holder
        }
        fields >> advisory >> access >> holder >> where;
        const bool onFile = where.size() > inode.size() &&
                            where.compare(where.size() - inode.size(), inode.size(), inode) == 0;
        count += kind == "POSIX" && holder == std::to_string(pid) && onFile ? 1 : 0;
    }
    return count;
}
