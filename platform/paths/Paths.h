#pragma once

#include "platform/common/Status.h"

#include <string>

namespace platform {

// Windows paths of this computer and the Linux paths they stand for. The
// drive map is a setting of the root ("drive.C=/some/dir" in platform.conf);
// a letter without a setting maps to <root>/drives/<letter>. %SystemRoot% is
// C:\WINNT unless set otherwise ("systemroot=..."); the system directory is
// its System32. Components are matched ignoring letter case against what
// exists on disk; missing trailing components keep their spelling.
Status ToLinuxPath(const std::u16string& windowsPath, std::string& linuxPath);

// Expands %SystemRoot% and other %NAME% of the layer; unknown names stay.
std::u16string ExpandEnvironmentText(const std::u16string& text);

std::u16string SystemRootPath();      // e.g. C:\WINNT
std::u16string SystemDirectoryPath(); // e.g. C:\WINNT\System32

// The running program's own file as a Linux path.
Status CurrentProgramPath(std::string& path);

// Whether this process's account may create files in the folder, or, when it
// does not exist yet, in the nearest folder above it that does. A read-only
// file system does not count against the account: that is the drive's fault
// and is reported when the write fails.
bool AccountMayCreateIn(const std::string& linuxFolder);

// The Windows path that a Linux path below a mapped drive stands for, if any.
Status ToWindowsPath(const std::string& linuxPath, std::u16string& windowsPath);

} // namespace platform
