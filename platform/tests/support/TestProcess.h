#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// The programs that the layer's tests start as processes of their own, each
// stopped by its process id.
namespace testsupport {

// The path of a program of this build.
std::string Program(const std::string& name);

// Starts argv (argv[0] a path) with standard input from /dev/null and
// standard output and error appended to the files named (one file may take
// both). With `root` the program gets PLATFORM_ROOT=root; with `uid` it runs
// as that user, in the group nogroup (exit status 126 when it cannot). Its
// pid, or -1 when it could not be started.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& outPath,
            const std::string& errPath, const std::string& root = "", uint32_t uid = 0);
// Waits for the process to end: its exit status, 128 + the signal that
// ended it, or -1 when it cannot be waited for.
int Wait(pid_t pid);
// SIGTERM, then waits up to limitMs (SIGKILL after): its exit status as
// Wait gives it, or -1 when it had to be killed.
int Stop(pid_t pid, int limitMs = 10000);
// Whether the process has ended, without collecting it.
bool HasEnded(pid_t pid);

// Starts platformd on `root` with `args` after "--root ROOT" (any socket a
// killed manager left there removed first) and waits up to 30 seconds (a
// loaded machine's bound) for it to publish its socket. Its pid; `published` tells whether the
// socket came before the time was up or platformd ended.
pid_t StartPlatformd(const std::string& root, const std::vector<std::string>& args,
                     const std::string& outPath, const std::string& errPath, bool& published);

// A TCP port on 127.0.0.1 that nobody listens on just now; 0 when none
// could be had.
int FreeLoopbackPort();
// Whether something accepts connections on that port of 127.0.0.1.
bool IsListeningOnLoopback(int port);

// Starts /usr/sbin/sshd -D -e on 127.0.0.1 with `config` (all of its
// configuration but the Port line) as DIR/sshd_config and its log in
// DIR/sshd.log, on a port the kernel chose; on another when another program
// took that one first. Its pid once its log says that it listens there (so
// the sshd that answers is this one), with the port; -1 when it would not
// start.
pid_t StartLoopbackSshd(const std::string& dir, const std::string& config, int& port);
// Whether this machine lets this process make a control group below its own
// (a cgroup2 file system mounted and writable here); `why` says why not.
bool MachineGivesControlGroups(std::string& why);
// Whether the process runs (a zombie does not: an orphan may wait for a
// reaper that never comes).
bool IsAlive(pid_t pid);

// The whole text of a file; empty when there is none.
std::string ReadFile(const std::string& path);

} // namespace testsupport
