/*
 * Sends each message request to one process-wide handler, or to standard error when none is
 * installed. Both ShowMessage overloads end in the same path: copy the handler under its lock,
 * release the lock, then call the copy. MessageRecorder occupies that same handler slot while it
 * lives, and its queues have a separate lock because messages may arrive from several threads.
 */
#include "platform/ui/MessageBox.h"

#include "platform/common/Text.h"

#include <cstdio>
#include <deque>
#include <mutex>

namespace platform {

namespace {

std::mutex g_handlerMutex;
MessageHandler g_handler; // guarded by g_handlerMutex

MessageAnswer FirstButtonAnswer(MessageButtons buttons) {
    switch (buttons) {
    case MessageButtons::YesNo:
    case MessageButtons::YesNoCancel:
        return MessageAnswer::Yes;
    case MessageButtons::RetryCancel:
        return MessageAnswer::Retry;
    case MessageButtons::Ok:
    case MessageButtons::OkCancel:
        break;
    }
    return MessageAnswer::Ok;
}

// The second button depends on the set: No for YesNoCancel, Cancel for OkCancel. A lone Ok has
// none, so the flag changes nothing there.
MessageAnswer DefaultAnswer(const MessageRequest& request) {
    if (request.secondButtonIsDefault) {
        switch (request.buttons) {
        case MessageButtons::YesNo:
        case MessageButtons::YesNoCancel:
            return MessageAnswer::No;
        case MessageButtons::OkCancel:
        case MessageButtons::RetryCancel:
            return MessageAnswer::Cancel;
        case MessageButtons::Ok:
            break;
        }
    }
    return FirstButtonAnswer(request.buttons);
}

} // namespace

MessageAnswer ShowMessage(const MessageRequest& request) {
    MessageHandler handler;
    {
        std::lock_guard lock(g_handlerMutex);
        // The copy keeps the handler's captures alive for this call, even if another thread
        // replaces the handler meanwhile.
        handler = g_handler;
    }
    // The handler runs without the lock: a dialog may take long, and another
    // thread may show its own message meanwhile.
    if (handler) {
        return handler(request);
    }
    std::fprintf(stderr, "%s: %s\n", ToUtf8(request.caption).c_str(), ToUtf8(request.text).c_str());
    if (!request.details.empty()) {
        std::fprintf(stderr, "%s: %s\n", ToUtf8(request.caption).c_str(),
                     ToUtf8(request.details).c_str());
    }
    return DefaultAnswer(request);
}

MessageAnswer ShowMessage(const std::u16string& text, const std::u16string& caption,
                          MessageIcon icon, MessageButtons buttons, void* owner) {
    MessageRequest request;
    request.text = text;
    request.caption = caption;
    request.icon = icon;
    request.buttons = buttons;
    request.owner = owner;
    return ShowMessage(request);
}

MessageHandler SetMessageHandler(MessageHandler handler) {
    std::lock_guard lock(g_handlerMutex);
    MessageHandler previous = std::move(g_handler);
    g_handler = std::move(handler);
    return previous;
}

struct MessageRecorder::State {
    mutable std::mutex mutex;             // guards the two queues
    std::vector<MessageRequest> messages; // every message shown, in order
    std::deque<MessageAnswer> answers;    // the answers still to give
};

MessageRecorder::MessageRecorder() : m_state(std::make_shared<State>()) {
    // Capturing this local copy, not the member, keeps `this` out of the handler.
    std::shared_ptr<State> state = m_state;
    m_previous = SetMessageHandler([state](const MessageRequest& request) {
        std::lock_guard lock(state->mutex);
        state->messages.push_back(request);
        // With only No queued, two plain YesNo requests get No, then Yes. A queued answer is not
        // checked against the request's buttons.
        if (state->answers.empty()) {
            return DefaultAnswer(request);
        }
        const MessageAnswer answer = state->answers.front();
        state->answers.pop_front();
        return answer;
    });
}

MessageRecorder::~MessageRecorder() {
    // Recorders must go in reverse order of creation: if A is destroyed before the later B, B
    // stops recording, and B's end puts A's handler back.
    SetMessageHandler(std::move(m_previous));
}

void MessageRecorder::QueueAnswer(MessageAnswer answer) {
    std::lock_guard lock(m_state->mutex);
    m_state->answers.push_back(answer);
}

std::vector<MessageRequest> MessageRecorder::Messages() const {
    std::lock_guard lock(m_state->mutex);
    // The copy is made before the lock is released, so callers can walk it while messages still
    // arrive.
    return m_state->messages;
}

std::vector<std::u16string> MessageRecorder::Texts() const {
    std::lock_guard lock(m_state->mutex);
    std::vector<std::u16string> texts;
    for (const auto& message : m_state->messages) {
        texts.push_back(message.text);
    }
    return texts;
}

void MessageRecorder::Clear() {
    // Unused answers go too, so queue new ones after this call.
    std::lock_guard lock(m_state->mutex);
    m_state->messages.clear();
    m_state->answers.clear();
}

} // namespace platform
