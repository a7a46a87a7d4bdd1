#pragma once

#include <string>

namespace platform {

// The name without its leading backslashes ("\\HOST" -> "HOST").
std::u16string BareComputerName(const std::u16string& name);

// True when the name (leading backslashes ignored) is empty, "." or this
// computer's own name in any letter case.
bool IsLocalComputer(const std::u16string& name);

// This computer's name as its registry keeps it (ComputerName), or the host
// name in capitals when the registry has none.
std::u16string LocalComputerName();

} // namespace platform
