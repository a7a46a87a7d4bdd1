#pragma once

#include "platform/common/Status.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// A detached task's control group (cgroup v2), so that everything the task
// starts, a daemon made with setsid and a double fork included, can be found
// and ended: a process group is left by a single setsid, a control group by
// nothing the task may do.
//
// The groups of one process live in a folder "<program>-<pid>.tasks" below
// the process's own group, and each task's is "task-N" in it: that folder
// holds no process itself, as cgroup v2 requires of a group whose children
// hold processes once controllers are enabled. A group is made before its
// task starts (a mkdir and the opening of its cgroup.procs; the child moves
// itself in before its exec, so nothing it starts is ever outside) and the
// layer removes it on a thread of its own once its last process has ended.
// A process that finds the folders of an ended one removes those left empty.
//
// The cgroup2 file system is the one /proc/self/mountinfo names, or the
// `task_cgroup_mount` setting of platform.conf (a folder; `none`: no
// groups). Where no group can be made (no cgroup2 mount, read-only, not
// delegated, or a child refused entry), tasks get none from then on, and
// Unavailable() tells why.
class TaskGroup {
public:
    // A new empty group, or null when the system gives none.
    static std::shared_ptr<TaskGroup> Create();
    // Why Create gives none; empty while it gives groups (or has not been asked).
    static std::string Unavailable();

    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // The group's cgroup.procs, open for writing (close-on-exec), until Launched.
    int ProcsFd() const { return m_procsFd; }
    // After the launch, whether it started a child or not: the layer watches
    // the group from now on and removes it once it is empty.
    static void Launched(const std::shared_ptr<TaskGroup>& group);
    // A child could not move into its group (`error` is its errno): no more
    // groups are made.
    static void Refused(int error);

    // SIGTERM to every process in the group, or SIGKILL to all at once
    // (cgroup.kill; without it each process, until none is left). NotFound
    // when no process is left.
    Status Signal(bool force);
    // `emptied` is called once, on the layer's thread, when the last process
    // has ended, or at once when it has. It must not block.
    void OnEmptied(std::function<void()> emptied);
    // The group's folder.
    const std::string& Path() const { return m_path; }

private:
    TaskGroup() = default;
    friend class TaskGroupWatcher;

    std::string m_path;
    int m_procsFd = -1;
    int m_watch = -1;                  // the watcher thread's
    bool m_emptied = false;            // guarded by the watcher's lock
    std::function<void()> m_onEmptied; // guarded by the watcher's lock
};

} // namespace platform
