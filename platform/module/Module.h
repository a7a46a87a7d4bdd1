#pragma once

#include "platform/common/Status.h"

#include <memory>
#include <string>

namespace platform {

// A shared library loaded into this process: the platform's module, opened
// by name and asked for its entry points by name. Loading a bare name looks,
// in this order, in the running program's folder, the system directory and
// the current directory, matching the file name ignoring letter case, as the
// platform's safe search order does. A name with a path (a Windows path of
// the drive map, or an absolute Linux path) loads that file alone. The
// library stays loaded while any copy of its Module lives, so an entry point
// or an object made by the library is only used while one is kept.
class Module {
public:
    // NotFound when no such file is found, BadFormat when the file is not a
    // library this process can load.
    static Status Load(const std::u16string& name, Module& module);

    bool IsLoaded() const { return m_handle != nullptr; }
    // The exported entry point of that name, or null (LastError NotFound).
    void* Procedure(const char* name) const;
    // Releases this copy's hold on the library.
    void Free() { m_handle.reset(); }

private:
    std::shared_ptr<void> m_handle; // the loader's handle, closed with the last copy
};

} // namespace platform
