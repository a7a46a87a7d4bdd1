#pragma once

#include "platform/common/Status.h"

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace platform {

// The layer's own access to a root other than the current one, as
// Root::Initialise needs it before a process uses the new root.

// Every key=value line of <root>/platform.conf in file order, keys and
// values trimmed. A file that cannot be read, or that CheckRootTrust
// refuses, gives none, with a warning on standard error (once a process).
std::vector<std::pair<std::string, std::string>> RootSettings(const std::string& root);

// A setting of <root>/platform.conf, or fallback. Keys match ignoring ASCII
// letter case, so "drive.c" and "drive.C" are one setting; the last line wins.
std::string RootSetting(const std::string& root, const std::string& key,
                        const std::string& fallback);

// The group that shares the registry with root: the first group of the
// admin_groups setting that exists on this machine. False when none does.
bool FindAdministratorsGroup(const std::string& root, gid_t& gid);

// Whether the root's settings can be trusted, as sshd's StrictModes asks:
// the root folder belongs to root and nobody else may write to it but the
// administrators group (or the group of registry.db); every folder above it
// belongs to root and only root and the administrators group may write to
// it, or it is sticky (as /tmp); platform.conf is a regular file, not a
// link, belongs to root and only root may write to it. Each folder is
// opened without following links (a link met on the way is read from its
// checked folder) and the checks are made on the open descriptors, from
// which the settings are then read: nothing can be swapped between the
// check and the read. False with `why` naming the file. A root that does
// not exist yet passes (it has nothing to trust).
bool CheckRootTrust(const std::string& root, std::string& why);

// Another file of the root (the network map), read under the same checks as
// platform.conf, except that the administrators group may also write to
// it. NotFound when the root or the file does not exist, AccessDenied with
// `why` when it or its root cannot be trusted, Failed with `why` when it
// cannot be read.
Status ReadRootFile(const std::string& root, const std::string& name, std::string& text,
                    std::string& why);

// The host name's first label in capitals, the computer name by default.
std::u16string HostNameInCapitals();

// Root::Initialise's part below the registry: the root's folders and its
// default platform.conf, each left as it is when it exists; a root folder
// that was missing or empty becomes the administrators'. InvalidParameter
// for a path that is not absolute.
Status CreateRootFiles(const std::string& path);

} // namespace platform
