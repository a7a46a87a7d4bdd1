#pragma once

#include "platform/common/Status.h"

#include <memory>
#include <string>

namespace platform {

// A name that one holder at a time may claim on a computer (a root), across
// processes: what a program takes before it does anything that a second
// copy of it must not do too. An advisory lock on a file of the root's run
// folder, so that a holder that dies gives it up with its last descriptor.
// Released by the destructor.
class InstanceLock {
public:
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // AlreadyExists while another holder, in this process or another, has
    // the name; PathNotFound when the root has no folder for it.
    static Status Acquire(const std::string& name, std::unique_ptr<InstanceLock>& lock);

private:
    explicit InstanceLock(int fd) : m_fd(fd) {}
    int m_fd;
};

} // namespace platform
