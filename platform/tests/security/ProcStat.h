#pragma once

#include <string>
#include <sys/types.h>

namespace securitytest {

// What /proc/<pid>/stat tells about a process; `exists` false once it is gone.
struct ProcStat {
    bool exists = false;
    char state = '?';
    int session = 0;
    int ttyNr = 0;
    int nice = 0;
    unsigned rtPriority = 0;
    unsigned policy = 0;
};

ProcStat ReadProcStat(pid_t pid);

// A line of /proc/<pid>/status such as "SigIgn", its value; empty if absent.
std::string ReadProcStatus(pid_t pid, const std::string& field);

// The whole file, or empty.
std::string ReadFileText(const std::string& path);

// Waits up to timeoutMs for the file to hold a complete line.
std::string WaitForLine(const std::string& path, int timeoutMs);

} // namespace securitytest
