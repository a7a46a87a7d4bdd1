/*
 * Turns a status and the transport's last error into text for a person. The transport's words are
 * fetched at the moment of the call, not carried in the status, so these functions belong directly
 * after the failure they explain.
 */
#include "editor/FailureReport.h"

#include "platform/remote/Remote.h"
#include "platform/ui/MessageBox.h"

namespace {

// The system's texts end with a line break, as the platform's do.
std::u16string WithoutTrailingBreaks(std::u16string text) {
    // Takes off a whole run of breaks, such as "\r\n", but keeps those inside the text. Without
    // this, equal texts could differ only in their endings and be shown twice.
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) {
        text.pop_back();
    }
    return text;
}

} // namespace

std::u16string FailureDetails(platform::Status status) {
    std::u16string details;
    if (!platform::Succeeded(status)) {
        details = WithoutTrailingBreaks(platform::FormatStatusText(platform::Code(status)));
    }
    const std::u16string remote = WithoutTrailingBreaks(platform::LastRemoteError());
    // A status that succeeded leaves the remote words standing alone, without a leading line
    // break.
    if (!remote.empty() && remote != details) {
        details += details.empty() ? remote : u"\n" + remote;
    }
    return details;
}

std::u16string FailureReason(platform::Status status) {
    const std::u16string remote = WithoutTrailingBreaks(platform::LastRemoteError());
    if (!remote.empty()) {
        return remote;
    }
    return platform::Succeeded(status)
               ? std::u16string()
               : WithoutTrailingBreaks(platform::FormatStatusText(platform::Code(status)));
}

void ReportFailure(const std::u16string& text, platform::Status status, void* owner) {
    platform::MessageRequest request;
    request.text = text;
    request.caption = u"kelvedit";
    request.icon = platform::MessageIcon::Exclamation;
    request.buttons = platform::MessageButtons::Ok;
    request.owner = owner;
    request.details = FailureDetails(status);
    platform::ShowMessage(request);
}
