#pragma once

#include <string>

// The store's own message boxes: caption "kelvedit", OK button, no owner.

// "Error Code " followed by `code` ("RS0016").
void ShowErrorCode(const char16_t* code);
// A text of its own, with the exclamation icon.
void ShowWarning(const std::u16string& text);

// False for a name that would not name exactly one key below its parent
// (empty, or holding a backslash), so outside names never reach other keys.
bool IsSingleKeyName(const std::u16string& name);
