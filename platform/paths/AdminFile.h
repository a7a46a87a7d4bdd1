#pragma once

#include "platform/common/Status.h"

#include <cstdio>
#include <string>

namespace platform {

// Opens the file at the Linux path `path` for appending, as a file that only
// root and the computer's administrators may read: created 0640, owned by
// root and the administrators group (root's group without one), with every
// missing folder on the way made 0750 the same way. An existing file is
// brought to that mode and owner; a symbolic link is refused (AccessDenied).
Status OpenAdminFileForAppend(const std::string& path, std::FILE*& file);

// The same mode, owner and folders for a file SQLite is to open, without
// ever opening a file that exists: closing any descriptor of a file drops
// every POSIX lock the process holds on it, which includes the locks of a
// live connection to that database, and another process then takes the
// database as unused and removes its write-ahead log. A missing file is
// created (nothing can hold a new file); an existing one is set right by
// its path.
Status PrepareAdminFile(const std::string& path);

} // namespace platform
