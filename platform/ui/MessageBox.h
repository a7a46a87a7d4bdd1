#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum class MessageIcon { None, Information, Exclamation, Question, Error };
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel };
enum class MessageAnswer { Ok, Cancel, Yes, No, Retry };

struct MessageRequest {
    std::u16string text;
    std::u16string caption;
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::Ok;
    void* owner = nullptr; // a window of the program, or none
    // What the platform says about the failure the text reports (the
    // system's text for its code, ssh's own words), or empty.
    std::u16string details;
    // The second button (No, Cancel) is the default: for a question whose
    // safe answer is no.
    bool secondButtonIsDefault = false;
};

// The one call through which shared code shows a message box. The calling
// thread waits for the answer. Without a handler installed the text goes to
// standard error and the answer is the default button's.
MessageAnswer ShowMessage(const MessageRequest& request);
MessageAnswer ShowMessage(const std::u16string& text, const std::u16string& caption,
                          MessageIcon icon = MessageIcon::None,
                          MessageButtons buttons = MessageButtons::Ok, void* owner = nullptr);

using MessageHandler = std::function<MessageAnswer(const MessageRequest&)>;
// Installs the program's way of showing messages (a dialog, the console).
// Returns the previous handler.
MessageHandler SetMessageHandler(MessageHandler handler);

// For tests: records every message and answers from a queue (then the first
// button's answer). Installs itself for its lifetime.
class MessageRecorder {
public:
    MessageRecorder();
    ~MessageRecorder();
    void QueueAnswer(MessageAnswer answer);
    std::vector<MessageRequest> Messages() const;
    std::vector<std::u16string> Texts() const;
    void Clear();

private:
    struct State;
    // Shared with the installed handler, so that a message still being
    // answered on another thread outlives the recorder safely.
    std::shared_ptr<State> m_state;
    MessageHandler m_previous;
};

} // namespace platform
