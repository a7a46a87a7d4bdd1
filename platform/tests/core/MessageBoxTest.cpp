/*
 * Checks which answer ShowMessage gives with and without a handler. The handler is shared by all
 * threads: a MessageRecorder takes its place while it lives and gives it back when destroyed, so
 * the tests do not affect each other. The last test swaps handlers by hand and has to restore the
 * previous one itself.
 */
#include "platform/ui/MessageBox.h"

#include <gtest/gtest.h>

#include <thread>

using namespace platform;

namespace {

TEST(MessageBoxTest, WithoutAHandlerTheFirstButtonAnswers) {
    const std::pair<MessageButtons, MessageAnswer> cases[] = {
        {MessageButtons::Ok, MessageAnswer::Ok},
        {MessageButtons::OkCancel, MessageAnswer::Ok},
        {MessageButtons::YesNo, MessageAnswer::Yes},
        {MessageButtons::YesNoCancel, MessageAnswer::Yes},
        {MessageButtons::RetryCancel, MessageAnswer::Retry},
    };
    for (const auto& [buttons, answer] : cases) {
        EXPECT_EQ(ShowMessage(u"text", u"kelvedit", MessageIcon::Exclamation, buttons), answer);
    }
}

TEST(MessageBoxTest, TheRecorderKeepsMessagesAndAnswersFromItsQueue) {
    MessageRecorder recorder;
    recorder.QueueAnswer(MessageAnswer::No);
    // The queue holds one answer. This call uses up No, and the next finds the queue empty and
    // gets Yes, the first button, as if no handler were set.
    EXPECT_EQ(ShowMessage(u"Delete?", u"kelvedit", MessageIcon::Question, MessageButtons::YesNo),
              MessageAnswer::No);
    EXPECT_EQ(ShowMessage(u"Again?", u"kelvedit", MessageIcon::Question, MessageButtons::YesNo),
              MessageAnswer::Yes);
    EXPECT_EQ(recorder.Texts(), (std::vector<std::u16string>{u"Delete?", u"Again?"}));
    const auto messages = recorder.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].caption, u"kelvedit");
    EXPECT_EQ(messages[0].icon, MessageIcon::Question);
    EXPECT_EQ(messages[0].buttons, MessageButtons::YesNo);
    recorder.Clear();
    EXPECT_TRUE(recorder.Texts().empty());
}

TEST(MessageBoxTest, RecordersNestAndRestoreThePreviousHandler) {
    MessageRecorder outer;
    {
        MessageRecorder inner;
        ShowMessage(u"inner", u"c");
        EXPECT_EQ(inner.Texts().size(), 1u);
    }
    ShowMessage(u"outer", u"c");
    // Had the inner recorder passed its message on, the outer one would hold two texts here.
    EXPECT_EQ(outer.Texts(), std::vector<std::u16string>{u"outer"});
}

TEST(MessageBoxTest, ThreadsShowMessagesAtOnce) {
    MessageRecorder recorder;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 250; ++i) {
                ShowMessage(u"from a thread", u"kelvand2");
            }
        });
    }
    // All threads must be joined before the messages are counted and before the recorder goes.
    // Four threads of 250 messages make 1000, so one lost in a race shows.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(recorder.Messages().size(), 1000u);
}

TEST(MessageBoxTest, SetMessageHandlerReturnsThePreviousOne) {
    int calls = 0;
    // The lambda holds a reference to the local counter, so it must be uninstalled before this
    // test returns.
    MessageHandler previous = SetMessageHandler([&calls](const MessageRequest&) {
        ++calls;
        return MessageAnswer::Cancel;
    });
    EXPECT_EQ(ShowMessage(u"x", u"y", MessageIcon::None, MessageButtons::OkCancel),
              MessageAnswer::Cancel);
    MessageHandler mine = SetMessageHandler(previous);
    EXPECT_EQ(calls, 1);
    // The second swap hands back the lambda installed above, so it cannot be empty.
    ASSERT_TRUE(mine);
}

} // namespace
