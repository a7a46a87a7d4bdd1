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

} // namespace platform
