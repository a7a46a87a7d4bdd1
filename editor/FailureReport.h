#pragma once

#include "platform/common/Status.h"

#include <string>

// The platform's explanation of a failure: the system's text for its code
// and, when a computer could not be reached, the transport's own words (a
// changed host key, a refused logon). Empty when it has none.
std::u16string FailureDetails(platform::Status status);

// Shows a failure the editor reports on its own: `text`, the caption
// "kelvedit", the exclamation icon, an OK button, and the explanation as the
// box's details. `owner` is a window, or null for none.
void ReportFailure(const std::u16string& text, platform::Status status, void* owner);

// The one line that says why a computer could not be reached: the
// transport's own words when it has some ("ssh: Could not resolve hostname
// web9: ..."), else the system's text for the code. Empty when neither says.
std::u16string FailureReason(platform::Status status);
