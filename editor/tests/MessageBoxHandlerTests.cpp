#include "EditorFixture.h"

#include "editor/CEntryDialog.h"
#include "editor/MessageBoxHandler.h"
#include "store/CronEntry.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QTest>
#include <QWidget>

namespace {

class MessageBoxHandlerTest : public EditorFixture {};

struct BoxSeen {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QWidget* parent = nullptr;
    Qt::WindowModality modality = Qt::NonModal;
    QString details;
    int width = 0;
};

// Shows one message through the layer with the editor's handler installed,
// answers it with `press`, and tells what the box looked like.
platform::MessageAnswer ShowAndPress(const platform::MessageRequest& request,
                                     QMessageBox::StandardButton press, BoxSeen& seen) {
    MessageBoxHandler handler;
    EditorFixture::OnNextModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        seen.caption = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.buttons = box->standardButtons();
        seen.parent = box->parentWidget();
        seen.modality = box->windowModality();
        seen.details = box->detailedText();
        seen.width = box->width();
        box->button(press)->click();
    });
    return platform::ShowMessage(request);
}

TEST_F(MessageBoxHandlerTest, ShowsOwnerIconButtonsAndCaption) {
    QWidget owner;
    owner.show();
    platform::MessageRequest request;
    request.text = u"Do you wish to notify kelvand of your changes?";
    request.caption = u"kelvedit";
    request.icon = platform::MessageIcon::Question;
    request.buttons = platform::MessageButtons::YesNo;
    request.owner = &owner;
    BoxSeen seen;
    EXPECT_EQ(ShowAndPress(request, QMessageBox::No, seen), platform::MessageAnswer::No);
    EXPECT_EQ(seen.caption, QStringLiteral("kelvedit"));
    EXPECT_EQ(seen.text, QStringLiteral("Do you wish to notify kelvand of your changes?"));
    EXPECT_EQ(seen.icon, QMessageBox::Question);
    EXPECT_EQ(seen.buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(seen.parent, &owner);
    // Messages were answered by the box, not by the test's recorder.
    EXPECT_TRUE(m_messages->Messages().empty());
}

TEST_F(MessageBoxHandlerTest, BoxWithoutOwnerIsModalForTheProgramAndCaptionDefaults) {
    platform::MessageRequest request;
    request.text = u"Error Code RS0016";
    request.icon = platform::MessageIcon::Exclamation;
    BoxSeen seen;
    EXPECT_EQ(ShowAndPress(request, QMessageBox::Ok, seen), platform::MessageAnswer::Ok);
    EXPECT_EQ(seen.caption, QStringLiteral("kelvedit"));
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_EQ(seen.buttons, QMessageBox::Ok);
    EXPECT_EQ(seen.parent, nullptr);
    EXPECT_EQ(seen.modality, Qt::ApplicationModal);
}

TEST_F(MessageBoxHandlerTest, TextIsShownAsPlainText) {
    platform::MessageRequest request;
    request.text = u"<b>not bold</b>\nsecond line";
    BoxSeen seen;
    ShowAndPress(request, QMessageBox::Ok, seen);
    EXPECT_EQ(seen.text, QStringLiteral("<b>not bold</b>\nsecond line"));
    EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
}

TEST_F(MessageBoxHandlerTest, TheExplanationIsTheBoxsDetailsAndTheCaptionFits) {
    platform::MessageRequest request;
    request.text = u"Unable to connect to remote computer.";
    request.icon = platform::MessageIcon::Exclamation;
    request.details = u"The network path was not found.\nHost key verification failed.";
    BoxSeen seen;
    ShowAndPress(request, QMessageBox::Ok, seen);
    EXPECT_EQ(seen.text, QStringLiteral("Unable to connect to remote computer."));
    EXPECT_EQ(seen.details,
              QStringLiteral("The network path was not found.\nHost key verification failed."));

    // A box with a short text is still wide enough for its caption beside
    // the title bar's icon and buttons.
    request.text = u"Error Code UV0001";
    request.details.clear();
    ShowAndPress(request, QMessageBox::Ok, seen);
    EXPECT_TRUE(seen.details.isEmpty());
    EXPECT_GE(seen.width, QFontMetrics(QApplication::font()).horizontalAdvance(seen.caption) + 160);
}

// The entry dialog moves the focus once the box is gone; the dialog must be
// the active window again by then, or the focus lands nowhere. Activation
// comes through the event loop, so the first click may come before the
// dialog is active: both ways give the activation back.
TEST_F(MessageBoxHandlerTest, ClosedBoxGivesTheActivationBackAndTheFocusStaysWhereMoved) {
    for (const bool activeBeforeTheClick : {true, false}) {
        SCOPED_TRACE(activeBeforeTheClick ? "active before the click" : "not yet active");
        MessageBoxHandler handler;
        CEntryDialog dialog;
        CCronEntry entry;
        QWidget* activeAfter = nullptr;
        QWidget* focusAfter = nullptr;
        EditorFixture::OnNextModal([&](QWidget* modal) {
            ASSERT_EQ(modal, &dialog);
            if (activeBeforeTheClick) {
                (void)QTest::qWaitForWindowActive(&dialog, 10000);
            } else {
                QApplication::setActiveWindow(nullptr);
            }
            // The OK button with nothing filled in: the command message comes.
            EditorFixture::OnNextModal([&](QWidget* box) {
                auto* message = qobject_cast<QMessageBox*>(box);
                ASSERT_NE(message, nullptr);
                message->button(QMessageBox::Ok)->click();
            });
            QTest::mouseClick(dialog.Control(1), Qt::LeftButton);
            // As late as a loaded machine lets it; one that never comes
            // fails below.
            (void)QTest::qWaitFor(
                [&] {
                    return QApplication::activeWindow() == &dialog &&
                           QApplication::focusWidget() == dialog.Control(1000);
                },
                10000);
            activeAfter = QApplication::activeWindow();
            focusAfter = QApplication::focusWidget();
            dialog.reject();
        });
        EXPECT_EQ(dialog.EditEntry(&entry, CEntryDialog::ModeNew), CEntryDialog::IdCancel);
        EXPECT_EQ(activeAfter, &dialog);
        EXPECT_EQ(focusAfter, dialog.Control(1000));
    }
}

} // namespace
