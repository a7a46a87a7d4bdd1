/*
 * Opens the entry dialog on CCronEntry records, works its controls as a user would, and checks
 * both what the dialog shows and what it writes back. A test builds a record and registers an
 * action that runs while the modal dialog is open; EditEntry then blocks until the dialog closes,
 * and the checks on the record follow. Controls are found by numeric id, and list rows map to bits
 * of the record's schedule masks, row 0 being the lowest bit of the first byte. Derived fixtures
 * add a settable clock in a fixed zone, or accessors for further control classes. Message boxes
 * end up in m_messages, which has to be emptied before the next count.
 */
#include "EditorFixture.h"

#include "editor/CEntryDialog.h"
#include "editor/DialogUnits.h"
#include "editor/TargetClock.h"
#include "store/tests/support/ZoneScope.h"
#include "store/CronEntry.h"
#include "store/EntryCommand.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include <cstring>
#include <ctime>

namespace {

// The static helpers take a control id and cast the result of Control(id). The cast gives null
// when the id belongs to another widget class, and callers use the pointer at once, so an id must
// match its helper.
class EntryDialogTest : public EditorFixture {
protected:
    // Runs the dialog on `entry`; `act` works on it while it is open, and
    // whatever `act` leaves open is cancelled.
    int RunDialog(CCronEntry& entry, int mode, std::function<void(CEntryDialog&)> act) {
        // A fresh dialog for each call, so nothing carries over between two runs in one test.
        // Tests that need to configure the dialog, or to run one object twice, build their own
        // instead of calling this.
        CEntryDialog dialog;
        // Has to be registered before EditEntry, which does not return while the dialog is open.
        // Capturing by reference is fine because both `act` and `dialog` outlive that call.
        OnNextModal([&](QWidget*) {
            act(dialog);
            // An accepted OK has already closed the dialog, and its result must stand. A refused
            // OK leaves it visible, and without the reject the modal loop would not end. An ASSERT
            // that fails inside `act` returns from `act` alone, so this still runs.
            if (dialog.isVisible()) {
                dialog.reject();
            }
        });
        return dialog.EditEntry(&entry, mode);
    }

    static QListWidget* List(CEntryDialog& d, int id) {
        return qobject_cast<QListWidget*>(d.Control(id));
    }
    static QLineEdit* Edit(CEntryDialog& d, int id) {
        return qobject_cast<QLineEdit*>(d.Control(id));
    }
    // QAbstractButton is the common base of check boxes, radio buttons and push buttons, so one
    // helper serves them all.
    static QAbstractButton* Button(CEntryDialog& d, int id) {
        return qobject_cast<QAbstractButton*>(d.Control(id));
    }
    static void Click(CEntryDialog& d, int id) { QTest::mouseClick(Button(d, id), Qt::LeftButton); }
    // Items are zero-based rows, not the values shown: day 31 is row 30 and December is row 11.
    // Rows selected earlier stay selected, so a test that wants a different choice clears the list
    // first.
    static void SelectItems(CEntryDialog& d, int id, std::initializer_list<int> items) {
        for (int item : items) {
            List(d, id)->item(item)->setSelected(true);
        }
    }
    // Fills everything validation asks for.
    static void FillValid(CEntryDialog& d) {
        Edit(d, 1000)->setText(QStringLiteral("/bin/true"));
        // Row 0 of the lists is minute 00, hour 0000, day 1, January and Sunday. Those can meet,
        // on a 1 January that is a Sunday, so OK does not stop to ask about an entry that never
        // runs.
        for (int list : {1001, 1002, 1003, 1004, 1005}) {
            List(d, list)->item(0)->setSelected(true);
        }
    }

    // Number and key are set to recognisable values so that a test can tell they were left alone.
    // Priority 2 is the third radio button, id 1022 + 2 = 1024. The masks and the command are not
    // set here, and tests rely on them being empty.
    static CCronEntry NewEntry() {
        CCronEntry entry;
        entry.EntryNumber = 7;
        entry.KeyName = u"7";
        entry.Enabled = 1;
        entry.Priority = 2;
        return entry;
    }
    // An entry that OK accepts as it stands, at a priority.
    static CCronEntry ValidEntry(uint32_t priority) {
        CCronEntry entry = NewEntry();
        entry.Priority = priority;
        entry.CmdString = u"x";
        // Bit 0 of each mask: day 1, Sunday, hour 0, minute 0, January. Tests that build another
        // schedule on this record must overwrite these bits, not just add to them.
        entry.DOM[0] = entry.DOW[0] = entry.Hour[0] = entry.Minute[0] = entry.Month[0] = 1;
        return entry;
    }
};

std::vector<QString> Items(QListWidget* list) {
    std::vector<QString> items;
    for (int i = 0; i < list->count(); ++i) {
        items.push_back(list->item(i)->text());
    }
    return items;
}

// The action only looks and leaves the dialog open, so RunDialog cancels it; that is why the
// result expected at the end is IdCancel.
TEST_F(EntryDialogTest, NewEntryShowsDefaultsAndTheFiveLists) {
    CCronEntry entry = NewEntry();
    int result = RunDialog(entry, CEntryDialog::ModeNew, [](CEntryDialog& d) {
        // The three account boxes are disabled because Impersonate, 1018, is not ticked, yet they
        // already hold "NONE".
        for (int id : {1019, 1020, 1021}) {
            EXPECT_EQ(Edit(d, id)->text(), QStringLiteral("NONE")) << id;
            EXPECT_FALSE(Edit(d, id)->isEnabled()) << id;
        }
        EXPECT_FALSE(Button(d, 1018)->isChecked());
        EXPECT_FALSE(Button(d, 1026)->isChecked());
        EXPECT_TRUE(Button(d, 1024)->isChecked());
        EXPECT_TRUE(Edit(d, 1000)->text().isEmpty());
        for (int id : {1001, 1002, 1003, 1004, 1005}) {
            EXPECT_TRUE(List(d, id)->selectedItems().isEmpty()) << id;
        }
        std::vector<QString> months = Items(List(d, 1004));
        // The size is asserted, not just expected, because front(), back() and the fixed indexes
        // below would read outside a shorter vector.
        ASSERT_EQ(months.size(), 12u);
        EXPECT_EQ(months.front(), QStringLiteral("Jan"));
        EXPECT_EQ(months.back(), QStringLiteral("Dec"));
        std::vector<QString> days = Items(List(d, 1005));
        ASSERT_EQ(days.size(), 7u);
        EXPECT_EQ(days.front(), QStringLiteral("Sun"));
        EXPECT_EQ(days.back(), QStringLiteral("Sat"));
        std::vector<QString> minutes = Items(List(d, 1001));
        ASSERT_EQ(minutes.size(), 60u);
        EXPECT_EQ(minutes[0], QStringLiteral("00"));
        EXPECT_EQ(minutes[9], QStringLiteral("09"));
        EXPECT_EQ(minutes[59], QStringLiteral("59"));
        std::vector<QString> hours = Items(List(d, 1002));
        ASSERT_EQ(hours.size(), 24u);
        EXPECT_EQ(hours[0], QStringLiteral("0000"));
        EXPECT_EQ(hours[1], QStringLiteral("0100"));
        EXPECT_EQ(hours[23], QStringLiteral("2300"));
        std::vector<QString> dom = Items(List(d, 1003));
        ASSERT_EQ(dom.size(), 31u);
        EXPECT_EQ(dom[0], QStringLiteral("1"));
        EXPECT_EQ(dom[30], QStringLiteral("31"));
        EXPECT_EQ(d.windowTitle(), QStringLiteral("kelvand Entry"));
    });
    EXPECT_EQ(result, CEntryDialog::IdCancel);
}

// Covers the upper edge of the masks: selecting everything must set one bit for each item and none
// beyond the last item.
TEST_F(EntryDialogTest, AllButtonsSelectEveryItemAndMasksLeaveUnusedBitsClear) {
    CCronEntry entry = NewEntry();
    int result = RunDialog(entry, CEntryDialog::ModeNew, [](CEntryDialog& d) {
        Edit(d, 1000)->setText(QStringLiteral("/bin/date"));
        // Ids 1006 to 1010 are the buttons that select a whole list; the five lists themselves are
        // 1001 to 1005.
        for (int all = 1006; all <= 1010; ++all) {
            Click(d, all);
        }
        // Id 1 is OK and id 2 is Cancel throughout these tests.
        Click(d, 1);
    });
    ASSERT_EQ(result, CEntryDialog::IdOk);
    // Full bytes come first, then the remainder: 31 days are 3 * 8 + 7 bits, so the last byte is
    // 0x7F. 60 minutes are 7 * 8 + 4, giving 0x0F, and 12 months are 8 + 4, also 0x0F. 24 hours
    // fill three bytes exactly.
    const uint8_t dom[4] = {0xFF, 0xFF, 0xFF, 0x7F};
    const uint8_t dow[1] = {0x7F};
    const uint8_t hour[3] = {0xFF, 0xFF, 0xFF};
    const uint8_t minute[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
    const uint8_t month[2] = {0xFF, 0x0F};
    EXPECT_EQ(std::memcmp(entry.DOM, dom, 4), 0);
    EXPECT_EQ(std::memcmp(entry.DOW, dow, 1), 0);
    EXPECT_EQ(std::memcmp(entry.Hour, hour, 3), 0);
    EXPECT_EQ(std::memcmp(entry.Minute, minute, 8), 0);
    EXPECT_EQ(std::memcmp(entry.Month, month, 2), 0);
    // Accepted without impersonation: the three boxes' "NONE" is stored.
    EXPECT_EQ(entry.UserName, u"NONE");
    EXPECT_EQ(entry.Domain, u"NONE");
    EXPECT_EQ(entry.Password, u"NONE");
    EXPECT_EQ(entry.PasswordSealed, 0u);
    EXPECT_EQ(entry.Impersonate, 0u);
    EXPECT_EQ(entry.Interact, 0u);
    EXPECT_EQ(entry.Priority, 2u);
    EXPECT_EQ(entry.CmdString, u"/bin/date");
    // Never touched by the dialog.
    EXPECT_EQ(entry.EntryNumber, 7u);
    EXPECT_EQ(entry.KeyName, u"7");
    EXPECT_EQ(entry.Enabled, 1u);
}

// Proves the order by mending one fault at a time. Each press of OK must report exactly the first
// fault still present, so two checks swapped in the dialog would make a step see the wrong
// message.
TEST_F(EntryDialogTest, ValidationReportsInItsOrderAndMovesTheFocus) {
    CCronEntry entry = NewEntry();
    // `focus` is the id of the control that must have the focus after the message, and `mend`
    // repairs that one fault so that the next press of OK gets to the following step.
    struct Step {
        const char16_t* message;
        int focus;
        std::function<void(CEntryDialog&)> mend;
    };
    const std::vector<Step> steps = {
        {u"You must enter an account name!", 1019,
         [](CEntryDialog& d) { Edit(d, 1019)->setText(QStringLiteral("NONE")); }},
        {u"You must enter an domain or server name!", 1020,
         [](CEntryDialog& d) { Edit(d, 1020)->setText(QStringLiteral("NONE")); }},
        {u"You must enter a command string!", 1000,
         [](CEntryDialog& d) { Edit(d, 1000)->setText(QStringLiteral("/bin/true")); }},
        {u"You must select at least one 'month'!", 1004,
         [](CEntryDialog& d) { SelectItems(d, 1004, {11}); }},
        {u"You must select at least one 'day-of-month'!", 1003,
         [](CEntryDialog& d) { SelectItems(d, 1003, {30}); }},
        {u"You must select at least one 'day-of-week'!", 1005,
         [](CEntryDialog& d) { SelectItems(d, 1005, {6}); }},
        {u"You must select at least one 'hour'!", 1002,
         [](CEntryDialog& d) { SelectItems(d, 1002, {23}); }},
        {u"You must select at least one 'minute'!", 1001,
         [](CEntryDialog& d) { SelectItems(d, 1001, {59}); }},
    };
    int result = RunDialog(entry, CEntryDialog::ModeNew, [&](CEntryDialog& d) {
        // Ticking Impersonate enables the account boxes. Both are then emptied, since their
        // default text "NONE" would pass and the first two messages would not appear.
        Click(d, 1018);
        for (int id : {1019, 1020}) {
            Edit(d, id)->clear();
        }
        for (const Step& step : steps) {
            Click(d, 1);
            // Copied and then cleared in every round, so that the count below concerns this press
            // of OK alone.
            std::vector<platform::MessageRequest> shown = m_messages->Messages();
            m_messages->Clear();
            // With a wrong count, shown[0] might not exist and the later steps would be out of
            // line with the dialog, so the action ends here.
            ASSERT_EQ(shown.size(), 1u) << Utf8(step.message);
            EXPECT_EQ(shown[0].text, step.message);
            EXPECT_EQ(shown[0].caption, u"kelvedit");
            EXPECT_EQ(shown[0].icon, platform::MessageIcon::Exclamation);
            EXPECT_EQ(shown[0].buttons, platform::MessageButtons::Ok);
            EXPECT_TRUE(d.isVisible());
            EXPECT_EQ(d.focusWidget(), d.Control(step.focus)) << Utf8(step.message);
            step.mend(d);
        }
        // The password is never tested: an empty one is accepted.
        Edit(d, 1021)->clear();
        Click(d, 1);
        EXPECT_TRUE(m_messages->Texts().empty());
    });
    ASSERT_EQ(result, CEntryDialog::IdOk);
    // "NONE" in the account boxes passes: only empty boxes are refused.
    EXPECT_EQ(entry.Impersonate, 1u);
    EXPECT_EQ(entry.UserName, u"NONE");
    EXPECT_EQ(entry.Password, u"");
    // The last item of each list is its highest bit.
    EXPECT_EQ(entry.Month[1], 0x08);
    // Row r is bit r % 8 of byte r / 8. Row 30 is bit 6 of byte 3, so 0x40; hour row 23 is bit 7
    // of byte 2, so 0x80; minute row 59 is bit 3 of byte 7, so 0x08.
    EXPECT_EQ(entry.DOM[3], 0x40);
    EXPECT_EQ(entry.DOW[0], 0x40);
    EXPECT_EQ(entry.Hour[2], 0x80);
    EXPECT_EQ(entry.Minute[7], 0x08);
}

// The five lists are empty as well, yet one message is expected: validation stops at the first
// fault and does not collect them.
TEST_F(EntryDialogTest, EmptyCommandWithNoSelectionReportsOnlyTheCommand) {
    CCronEntry entry = NewEntry();
    RunDialog(entry, CEntryDialog::ModeNew, [](CEntryDialog& d) { Click(d, 1); });
    EXPECT_EQ(TakeMessages(), std::vector<std::u16string>{u"You must enter a command string!"});
}

// A command the store would refuse is refused on OK, and a long one loaded
// for editing is neither cut to the box's length nor written back shorter.
TEST_F(EntryDialogTest, ACommandBeyondTheStoresBoundIsRefusedNotCut) {
    // `typed` separates a null QString, which means the box is left as loaded, from an empty one,
    // which would be text to type. 30000 euro signs take 3 bytes each in UTF-8, so 90000 bytes,
    // although the box counts 30000 characters. The explicit length 8 in the last row keeps the
    // NUL from ending the literal early.
    const struct {
        const char* what;
        std::u16string stored; // the command the record holds
        QString typed;         // typed instead, when not null
    } cases[] = {
        {"a stored command longer than the bound", std::u16string(70000, u'x'), QString()},
        {"a typed one within the box's length but not the bound in UTF-8", u"x",
         QString(30000, QChar(0x20AC))},
        {"a NUL pasted in", u"x", QString::fromUtf16(u"echo a\0b", 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CCronEntry entry = ValidEntry(2);
        entry.CmdString = c.stored;
        // A copy taken before the run, because the dialog works on `entry` through a pointer.
        const CCronEntry before = entry;
        int result = RunDialog(entry, CEntryDialog::ModeEdit, [&](CEntryDialog& d) {
            if (!c.typed.isNull()) {
                Edit(d, 1000)->setText(c.typed);
            }
            // The box holds one character more than the bound allows. The 70000 characters are
            // shortened for display, but what remains is still over the limit, so OK refuses it
            // and cannot store the shortened text as if it were the command.
            EXPECT_EQ(Edit(d, 1000)->text().size(), c.typed.isNull()
                                                        ? static_cast<int>(LargestCommandBytes) + 1
                                                        : c.typed.size());
            Click(d, 1);
            const std::vector<std::u16string> shown = m_messages->Texts();
            m_messages->Clear();
            ASSERT_EQ(shown.size(), 1u);
            // rfind with position 0 can match only at the start, so this tests the beginning of
            // the message and leaves the reason after it open.
            EXPECT_EQ(shown[0].rfind(u"This command cannot be stored: the command ", 0), 0u)
                << Utf8(shown[0]);
            EXPECT_TRUE(d.isVisible());
            EXPECT_EQ(d.focusWidget(), d.Control(1000));
        });
        EXPECT_NE(result, CEntryDialog::IdOk);
        // The record must still hold the full stored command, not the shorter text the box was
        // showing.
        EXPECT_EQ(entry.CmdString, before.CmdString);
    }
}

// Bits that belong to no list item are ignored on loading and dropped on saving, while the bits of
// real items survive unchanged.
TEST_F(EntryDialogTest, EditLoadsTheRecordAndWritesMasksBitForBit) {
    CCronEntry entry = NewEntry();
    entry.CmdString = u"/usr/bin/backup --all";
    entry.DOM[0] = 0x05;    // days 1 and 3
    entry.DOM[3] = 0xC0;    // day 31, and bit 31 that no item has
    entry.DOW[0] = 0x81;    // Sunday, and bit 7
    entry.Hour[1] = 0x10;   // hour 12
    entry.Minute[7] = 0xF8; // minutes 59, and bits 60 to 63
    entry.Month[1] = 0x18;  // December, and bit 12
    entry.Impersonate = 1;
    entry.UserName = u"backup";
    entry.Domain = u"CORP";
    entry.Interact = 1;
    entry.Priority = 1;
    int result = RunDialog(entry, CEntryDialog::ModeEdit, [](CEntryDialog& d) {
        // Walks the rows from top to bottom, so the result is in ascending order and can be
        // compared with a plain list of row numbers.
        auto selected = [&](int id) {
            std::vector<int> rows;
            for (int i = 0; i < List(d, id)->count(); ++i) {
                if (List(d, id)->item(i)->isSelected()) {
                    rows.push_back(i);
                }
            }
            return rows;
        };
        // 0x05 has bits 0 and 2 set. In byte 3, bit 6 is row 3 * 8 + 6 = 30, and bit 7 would be
        // row 31, which the list does not have.
        EXPECT_EQ(selected(1003), (std::vector<int>{0, 2, 30}));
        EXPECT_EQ(selected(1005), (std::vector<int>{0}));
        // Bit 4 of byte 1 is row 8 + 4 = 12, hour 1200.
        EXPECT_EQ(selected(1002), (std::vector<int>{12}));
        EXPECT_EQ(selected(1001), (std::vector<int>{59}));
        EXPECT_EQ(selected(1004), (std::vector<int>{11}));
        EXPECT_TRUE(Button(d, 1018)->isChecked());
        for (int id : {1019, 1020, 1021}) {
            EXPECT_TRUE(Edit(d, id)->isEnabled()) << id;
        }
        EXPECT_EQ(Edit(d, 1019)->text(), QStringLiteral("backup"));
        EXPECT_TRUE(Button(d, 1026)->isChecked());
        // The radio buttons follow the stored number: priority 1 is id 1022 + 1.
        EXPECT_TRUE(Button(d, 1023)->isChecked());
        EXPECT_EQ(Edit(d, 1000)->text(), QStringLiteral("/usr/bin/backup --all"));
        // These rows lie on both sides of a byte border: 0 and 7 are the lowest and highest bits
        // of the first byte, and 8 is the lowest of the second. Minute 59 stays selected from
        // loading.
        SelectItems(d, 1001, {0, 7, 8});
        Click(d, 1022);
        Click(d, 1);
    });
    ASSERT_EQ(result, CEntryDialog::IdOk);
    // The day mask keeps day 31 as 0x40 and loses bit 31 from the original 0xC0. In the minutes,
    // rows 0 and 7 give 0x81, row 8 gives 0x01, and row 59 gives 0x08 where 0xF8 was loaded.
    const uint8_t dom[4] = {0x05, 0, 0, 0x40};
    const uint8_t minute[8] = {0x81, 0x01, 0, 0, 0, 0, 0, 0x08};
    EXPECT_EQ(std::memcmp(entry.DOM, dom, 4), 0);
    EXPECT_EQ(entry.DOW[0], 0x01);
    EXPECT_EQ(std::memcmp(entry.Minute, minute, 8), 0);
    EXPECT_EQ(entry.Month[0], 0x00);
    EXPECT_EQ(entry.Month[1], 0x08);
    EXPECT_EQ(entry.Priority, 0u);
}

// The last of the four priorities is Idle: shown checked, and kept by OK.
TEST_F(EntryDialogTest, IdlePriorityIsShownAndKept) {
    CCronEntry entry = ValidEntry(3);
    int result = RunDialog(entry, CEntryDialog::ModeEdit, [](CEntryDialog& d) {
        EXPECT_EQ(Button(d, 1025)->text(), QStringLiteral("Idle"));
        // Ids 1022 to 1025 stand for priorities 0 to 3, so exactly the last one may be checked
        // here.
        for (int id = 1022; id <= 1025; ++id) {
            EXPECT_EQ(Button(d, id)->isChecked(), id == 1025) << id;
        }
        Click(d, 1);
    });
    ASSERT_EQ(result, CEntryDialog::IdOk);
    EXPECT_EQ(entry.Priority, 3u);
}

// Priority 7 has no radio button. With none checked, OK must leave the stored number alone and not
// fall back to a default, or opening and saving an entry would change its priority.
TEST_F(EntryDialogTest, PriorityOutsideItsRangeShowsNoButtonAndIsKept) {
    CCronEntry entry = ValidEntry(7);
    int result = RunDialog(entry, CEntryDialog::ModeEdit, [](CEntryDialog& d) {
        for (int id = 1022; id <= 1025; ++id) {
            EXPECT_FALSE(Button(d, id)->isChecked()) << id;
        }
        Click(d, 1);
    });
    ASSERT_EQ(result, CEntryDialog::IdOk);
    EXPECT_EQ(entry.Priority, 7u);
}

// The boxes change only between enabled and disabled; ticking Impersonate does not empty them, so
// "NONE" is still there to be edited.
TEST_F(EntryDialogTest, ImpersonateTogglesTheAccountBoxesAndKeepsTheirTexts) {
    CCronEntry entry = NewEntry();
    RunDialog(entry, CEntryDialog::ModeNew, [](CEntryDialog& d) {
        Click(d, 1018);
        for (int id : {1019, 1020, 1021}) {
            EXPECT_TRUE(Edit(d, id)->isEnabled()) << id;
            EXPECT_EQ(Edit(d, id)->text(), QStringLiteral("NONE")) << id;
        }
        Click(d, 1018);
        for (int id : {1019, 1020, 1021}) {
            EXPECT_FALSE(Edit(d, id)->isEnabled()) << id;
        }
    });
}

TEST_F(EntryDialogTest, DomainBoxTurnsTypedLettersIntoCapitals) {
    CCronEntry entry = NewEntry();
    int result = RunDialog(entry, CEntryDialog::ModeNew, [](CEntryDialog& d) {
        Click(d, 1018);
        Edit(d, 1020)->clear();
        Edit(d, 1020)->setFocus();
        // Sent as key events, so the text passes through the same input handling as a user's
        // typing. The hyphen and the digit have no capital form and come through unchanged.
        QTest::keyClicks(Edit(d, 1020), QStringLiteral("corp-7x"));
        EXPECT_EQ(Edit(d, 1020)->text(), QStringLiteral("CORP-7X"));
        // Fills the command and the lists but not the account boxes. The user name and password
        // keep "NONE", which validation accepts.
        FillValid(d);
        Click(d, 1);
    });
    ASSERT_EQ(result, CEntryDialog::IdOk);
    EXPECT_EQ(entry.Domain, u"CORP-7X");
}

TEST_F(EntryDialogTest, CancelLeavesTheRecordExactlyAsItWas) {
    CCronEntry entry = NewEntry();
    entry.CmdString = u"/bin/keep";
    // Irregular bit patterns, which selecting or clearing a whole list could not produce by
    // chance.
    entry.DOM[1] = 0x42;
    entry.Minute[3] = 0x99;
    entry.UserName = u"u";
    entry.Domain = u"D";
    entry.Password = u"clear";
    entry.Priority = 3;
    // The record is compared with this copy after the run, field by field.
    const CCronEntry before = entry;
    int result = RunDialog(entry, CEntryDialog::ModeEdit, [](CEntryDialog& d) {
        // The action changes a control of each kind: check boxes, text boxes, a whole list through
        // its select-all button, and the priority. Writing any of them to the record before OK
        // would show up below.
        Click(d, 1018);
        Edit(d, 1000)->setText(QStringLiteral("/bin/changed"));
        Edit(d, 1019)->setText(QStringLiteral("other"));
        Click(d, 1006);
        Click(d, 1022);
        Click(d, 1026);
        Click(d, 2);
    });
    EXPECT_EQ(result, CEntryDialog::IdCancel);
    EXPECT_EQ(entry.CmdString, before.CmdString);
    EXPECT_EQ(std::memcmp(entry.Schedule(), before.Schedule(), CCronEntry::ScheduleSize), 0);
    EXPECT_EQ(entry.UserName, before.UserName);
    EXPECT_EQ(entry.Domain, before.Domain);
    EXPECT_EQ(entry.Password, before.Password);
    EXPECT_EQ(entry.Impersonate, before.Impersonate);
    EXPECT_EQ(entry.Interact, before.Interact);
    EXPECT_EQ(entry.Priority, before.Priority);
}

// An empty box has two meanings here. Left untouched over a sealed password it means "keep what is
// stored", and the placeholder text tells the user that there is one. The same entry goes through
// both runs, so the second starts from the sealed value the first one kept.
TEST_F(EntryDialogTest, StoredPasswordIsNeverShownAndChangesOnlyWhenTyped) {
    CCronEntry entry = NewEntry();
    entry.CmdString = u"x";
    entry.DOM[0] = entry.DOW[0] = entry.Hour[0] = entry.Minute[0] = entry.Month[0] = 1;
    entry.Impersonate = 1;
    entry.UserName = u"svc";
    entry.Domain = u"CORP";
    // Password and PasswordSealed belong together: the flag says whether the text is the sealed
    // form or clear text, so one must not change without the other.
    entry.Password = u"sealed1:QUJDREVGR0g=";
    entry.PasswordSealed = 1;

    // Untouched: the sealed form stays, and the box never held it.
    int result = RunDialog(entry, CEntryDialog::ModeEdit, [](CEntryDialog& d) {
        EXPECT_TRUE(Edit(d, 1021)->text().isEmpty());
        EXPECT_FALSE(Edit(d, 1021)->placeholderText().isEmpty());
        EXPECT_EQ(Edit(d, 1021)->echoMode(), QLineEdit::Password);
        Click(d, 1);
    });
    ASSERT_EQ(result, CEntryDialog::IdOk);
    EXPECT_EQ(entry.Password, u"sealed1:QUJDREVGR0g=");
    EXPECT_EQ(entry.PasswordSealed, 1u);

    // Typed: the new clear text replaces it, to be sealed when saved.
    result = RunDialog(entry, CEntryDialog::ModeEdit, [](CEntryDialog& d) {
        // Typed as keys into the focused box, because the new value has to count as the user's own
        // change.
        Edit(d, 1021)->setFocus();
        QTest::keyClicks(Edit(d, 1021), QStringLiteral("n3w"));
        Click(d, 1);
    });
    ASSERT_EQ(result, CEntryDialog::IdOk);
    EXPECT_EQ(entry.Password, u"n3w");
    // The flag drops to 0 together with the new text. If it stayed at 1, the clear text would be
    // taken for a sealed value.
    EXPECT_EQ(entry.PasswordSealed, 0u);
}

// A dialog object that is run again starts from its template, as one made
// afresh does: nothing of the earlier run shows through.
TEST_F(EntryDialogTest, RunningTheSameDialogAgainStartsFromTheTemplate) {
    // One object serves all three runs, which is why RunDialog, with its own local dialog, is not
    // used.
    CEntryDialog dialog;
    auto runOnce = [&](CCronEntry& entry, int mode, std::function<void()> act) {
        OnNextModal([&](QWidget*) {
            act();
            if (dialog.isVisible()) {
                dialog.reject();
            }
        });
        return dialog.EditEntry(&entry, mode);
    };
    // The first record sets the things the second expects to find unset: impersonation,
    // interaction, a checked priority button and a sealed password with its placeholder.
    CCronEntry first = NewEntry();
    first.CmdString = u"/bin/first";
    first.DOM[0] = first.DOW[0] = first.Hour[0] = first.Minute[0] = first.Month[0] = 1;
    first.Impersonate = 1;
    first.UserName = u"svc";
    first.Domain = u"CORP";
    first.Password = u"sealed1:QUJD";
    first.PasswordSealed = 1;
    first.Interact = 1;
    first.Priority = 0;
    runOnce(first, CEntryDialog::ModeEdit, [&] {
        // Typing leaves the password box changed by the user. The action then ends without OK, so
        // runOnce cancels, and neither the text nor the fact that it was edited may reach the next
        // run.
        Edit(dialog, 1021)->setFocus();
        QTest::keyClicks(Edit(dialog, 1021), QStringLiteral("typed"));
    });

    CCronEntry second = NewEntry();
    second.CmdString = u"/bin/second";
    second.DOM[0] = second.DOW[0] = second.Hour[0] = second.Minute[0] = second.Month[0] = 2;
    // Matches no button. Qt does not let the checked button of an exclusive group simply be
    // unchecked, so the button left over from the first run needs deliberate clearing.
    second.Priority = 9;
    second.UserName = u"NONE";
    second.Domain = u"NONE";
    second.Password = u"plain";
    int result = runOnce(second, CEntryDialog::ModeEdit, [&] {
        for (int id = 1022; id <= 1025; ++id) {
            EXPECT_FALSE(Button(dialog, id)->isChecked()) << id;
        }
        EXPECT_FALSE(Button(dialog, 1018)->isChecked());
        EXPECT_FALSE(Button(dialog, 1026)->isChecked());
        EXPECT_FALSE(Edit(dialog, 1021)->isEnabled());
        // This password is not sealed, so the box holds its text and has no placeholder, unlike in
        // the run before.
        EXPECT_EQ(Edit(dialog, 1021)->text(), QStringLiteral("plain"));
        EXPECT_TRUE(Edit(dialog, 1021)->placeholderText().isEmpty());
        EXPECT_EQ(List(dialog, 1001)->selectedItems().size(), 1);
        // The mask value 2 is bit 1, which is row 1. A single selected item shows that row 0 from
        // the first run is gone.
        EXPECT_TRUE(List(dialog, 1001)->item(1)->isSelected());
        Click(dialog, 1);
    });
    ASSERT_EQ(result, CEntryDialog::IdOk);
    EXPECT_EQ(second.Priority, 9u);
    EXPECT_EQ(second.Password, u"plain");
    EXPECT_EQ(second.Interact, 0u);

    // After two edited records, a new one must again show the defaults: empty command, normal
    // account texts, empty lists and the button for priority 2.
    CCronEntry third = NewEntry();
    runOnce(third, CEntryDialog::ModeNew, [&] {
        EXPECT_TRUE(Edit(dialog, 1000)->text().isEmpty());
        EXPECT_TRUE(Button(dialog, 1024)->isChecked());
        for (int id : {1019, 1020, 1021}) {
            EXPECT_EQ(Edit(dialog, id)->text(), QStringLiteral("NONE")) << id;
        }
        for (int id : {1001, 1002, 1003, 1004, 1005}) {
            EXPECT_TRUE(List(dialog, id)->selectedItems().isEmpty()) << id;
        }
    });
    EXPECT_EQ(first.Password, u"sealed1:QUJD") << "the first run was cancelled";
}

TEST_F(EntryDialogTest, TemplateIsLaidOutFromDialogUnits) {
    // The dialog is not opened at all: sizes and positions have to be in place once it is
    // constructed.
    CEntryDialog dialog;
    // Units depend on the font, so the converter has to be given the dialog's own. Four horizontal
    // units are one base width and eight vertical units one base height, as checked further down.
    DialogUnits du(dialog.font());
    EXPECT_GT(du.BaseWidth(), 0);
    // The template's page, a second page "More", and the buttons below.
    EXPECT_GE(dialog.width(), du.X(241));
    // Allows up to 8 pixels beyond the template's width.
    EXPECT_LE(dialog.width(), du.X(241) + 8);
    EXPECT_GE(dialog.height(), du.Y(306 + 26));
    // One screen high at 1280x800, with room for a title bar and a panel.
    EXPECT_LE(dialog.height(), 700);
    struct Placement {
        int id, x, y, width, height;
    };
    // Positions and sizes are in dialog units, not pixels. They are compared with geometry(),
    // which is relative to the parent widget, so the parent of these controls must begin at the
    // template's origin.
    const Placement placements[] = {
        {1018, 11, 20, 75, 10},  {1019, 91, 20, 75, 12},   {1021, 91, 50, 75, 12},
        {1025, 180, 65, 40, 8},  {1026, 10, 70, 135, 10},  {1000, 6, 101, 180, 12},
        {1001, 6, 131, 30, 65},  {1005, 191, 131, 45, 65}, {1010, 191, 196, 45, 10},
        {1027, 88, 212, 40, 12}, {1028, 88, 227, 100, 12}, {1029, 88, 242, 148, 44},
    };
    for (const Placement& p : placements) {
        ASSERT_NE(dialog.Control(p.id), nullptr) << p.id;
        EXPECT_EQ(dialog.Control(p.id)->geometry(), du.Rect(p.x, p.y, p.width, p.height)) << p.id;
    }
    EXPECT_EQ(du.X(4), du.BaseWidth());
    EXPECT_EQ(du.Y(8), du.BaseHeight());
    auto* ok = qobject_cast<QPushButton*>(dialog.Control(1));
    EXPECT_TRUE(ok->isDefault());
    // OK and Cancel come last, below every row, at the bottom right, in the
    // platform's order of a button box.
    auto* cancel = qobject_cast<QPushButton*>(dialog.Control(2));
    ASSERT_NE(cancel, nullptr);
    auto* box = qobject_cast<QDialogButtonBox*>(ok->parentWidget());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->buttonRole(ok), QDialogButtonBox::AcceptRole);
    EXPECT_EQ(box->buttonRole(cancel), QDialogButtonBox::RejectRole);
    // The buttons sit in a button box and the other controls on a tab page, so their geometry()
    // values have different origins. Mapping to the dialog makes them comparable.
    const QRect okRect(ok->mapTo(&dialog, QPoint(0, 0)), ok->size());
    const QRect cancelRect(cancel->mapTo(&dialog, QPoint(0, 0)), cancel->size());
    for (int id : {1000, 1010, 1027, 1028, 1029}) {
        QWidget* control = dialog.Control(id);
        const QRect above(control->mapTo(&dialog, QPoint(0, 0)), control->size());
        EXPECT_LT(above.bottom(), okRect.top()) << id;
        EXPECT_LT(above.bottom(), cancelRect.top()) << id;
    }
    // The platform decides whether OK or Cancel stands on the left, so the outer edges of the pair
    // are tested and not those of one button. Unit 236 is the right edge of the widest rows: 191 +
    // 45 and 88 + 148.
    EXPECT_GT(std::min(okRect.left(), cancelRect.left()), dialog.width() / 2);
    EXPECT_LE(std::max(okRect.right(), cancelRect.right()), du.X(236));
}

// The dialog's clock for the next starts: Berlin at a moment of the test's.
class NextRunsTest : public EntryDialogTest {
protected:
    void SetUp() override {
        EntryDialogTest::SetUp();
        // The lambda reads m_now each time it is called, so a test may set the time after SetUp
        // and change it between two runs of the dialog.
        SetTargetClock({platform::LocalTimeAt, [this] { return m_now; }});
    }
    void TearDown() override {
        // The clock holds a pointer to this fixture and must be taken away before the object is
        // gone, or a later test would call into a destroyed one.
        SetTargetClock({});
        EntryDialogTest::TearDown();
    }
    // "YYYY-MM-DD HH:MM" of UTC.
    static int64_t Utc(const char* text) {
        // Zeroed first, because the format sets no seconds. timegm then reads the parts as UTC;
        // mktime would read them in the zone this fixture sets.
        tm parts{};
        EXPECT_NE(strptime(text, "%Y-%m-%d %H:%M", &parts), nullptr) << text;
        return static_cast<int64_t>(timegm(&parts));
    }
    // The starts, one a line, joined here with commas.
    static std::string NextRuns(CEntryDialog& d) {
        return qobject_cast<QLabel*>(d.Control(1029))
            ->text()
            .replace(QLatin1Char('\n'), QStringLiteral(", "))
            .toStdString();
    }

    // As a member, the zone is in force before SetUp and until after TearDown, and so for the
    // whole test body.
    ZoneScope m_zone{"Europe/Berlin"};
    int64_t m_now = 0;
};

// The line follows the lists as they change, before OK, and says "Never"
// while a list is empty or the days named cannot meet.
TEST_F(NextRunsTest, LineFollowsTheListsLive) {
    // 08:00 UTC in January is 09:00 in Berlin, so a start at 09:30 on the same day would still lie
    // ahead.
    m_now = Utc("2027-01-15 08:00");
    CCronEntry entry = NewEntry();
    RunDialog(entry, CEntryDialog::ModeNew, [&](CEntryDialog& d) {
        EXPECT_EQ(NextRuns(d), std::string("Never"));
        SelectItems(d, 1001, {30});
        SelectItems(d, 1002, {9});
        // Row 1 is February. With all weekdays selected as well, the days of the month are the one
        // list still empty.
        SelectItems(d, 1004, {1});
        Click(d, 1010);
        EXPECT_EQ(NextRuns(d), std::string("Never")) << "no day of month yet";
        SelectItems(d, 1003, {30});
        EXPECT_EQ(NextRuns(d), std::string("Never")) << "31 February";
        // Adds the 29th to the 31st already chosen. February has a 29th in leap years alone, so
        // the starts are four years apart.
        SelectItems(d, 1003, {28});
        EXPECT_EQ(NextRuns(d), std::string("Tue 29 Feb 2028 09:30, Sun 29 Feb 2032 09:30, "
                                           "Fri 29 Feb 2036 09:30, Wed 29 Feb 2040 09:30, "
                                           "Mon 29 Feb 2044 09:30"));
        Click(d, 1009);
        // The 29th and the 31st are both selected. February 2027 has 28 days and so neither, which
        // takes the list from 31 January straight to 29 March.
        EXPECT_EQ(NextRuns(d), std::string("Fri 29 Jan 2027 09:30, Sun 31 Jan 2027 09:30, "
                                           "Mon 29 Mar 2027 09:30, Wed 31 Mar 2027 09:30, "
                                           "Thu 29 Apr 2027 09:30"));
        // One start a line, each whole on its line.
        auto* label = qobject_cast<QLabel*>(d.Control(1029));
        EXPECT_EQ(label->text().split(QLatin1Char('\n')).size(), 5);
        EXPECT_FALSE(label->wordWrap());
        for (const QString& line : label->text().split(QLatin1Char('\n'))) {
            // Without word wrap, a line wider than the label would be cut off, so each one is
            // measured in the label's own font.
            EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->width())
                << line.toStdString();
        }
        EXPECT_GE(label->height(), 5 * label->fontMetrics().lineSpacing());
        // Cleared first, since selecting Friday would otherwise add to the seven days already
        // chosen.
        List(d, 1005)->clearSelection();
        SelectItems(d, 1005, {5});
        // A start needs a Friday that is also the 29th or the 31st. If one match were enough, each
        // Friday would appear.
        EXPECT_EQ(NextRuns(d), std::string("Fri 29 Jan 2027 09:30, Fri 29 Oct 2027 09:30, "
                                           "Fri 31 Dec 2027 09:30, Fri 31 Mar 2028 09:30, "
                                           "Fri 29 Sep 2028 09:30"))
            << "both day masks must match";
    });
    EXPECT_TRUE(entry.CmdString.empty()) << "cancelled";
}

// An entry opened for editing shows its own starts by the service's rule:
// 02:30 runs once on the autumn night and at 03:00 on the spring night.
TEST_F(NextRunsTest, EditedEntryShowsItsStartsAcrossTheDaylightSavingNights) {
    // 14:00 in Berlin on the day before the clocks go back, so that day's 02:30 is already past
    // and the next one falls in the night when 02:30 comes twice.
    m_now = Utc("2027-10-30 12:00");
    CCronEntry entry = ValidEntry(2);
    // ValidEntry selected minute 0; it has to go, or the entry would start at 02:00 too.
    entry.Minute[0] = 0;
    // Bit 6 of byte 3 is 3 * 8 + 6 = 30.
    entry.Minute[3] = 0x40; // minute 30
    entry.Hour[0] = 0x04;   // hour 2
    std::memset(entry.DOM, 0xFF, sizeof entry.DOM);
    entry.DOW[0] = 0x7F;
    entry.Month[0] = entry.Month[1] = 0xFF;
    RunDialog(entry, CEntryDialog::ModeEdit, [&](CEntryDialog& d) {
        // 31 October appears once, although its clock shows 02:30 twice; the next line is already
        // 1 November.
        EXPECT_EQ(NextRuns(d), std::string("Sun 31 Oct 2027 02:30, Mon 1 Nov 2027 02:30, "
                                           "Tue 2 Nov 2027 02:30, Wed 3 Nov 2027 02:30, "
                                           "Thu 4 Nov 2027 02:30"));
    });
    // The first run was cancelled, so the same record can be used again. Now it is the day before
    // the clocks jump from 02:00 to 03:00 and 02:30 does not exist.
    m_now = Utc("2027-03-27 12:00");
    RunDialog(entry, CEntryDialog::ModeEdit, [&](CEntryDialog& d) {
        EXPECT_EQ(NextRuns(d).rfind("Sun 28 Mar 2027 03:00, Mon 29 Mar 2027 02:30, ", 0), 0u)
            << NextRuns(d) << ": the spring night runs 02:30 right after the change";
    });
}

// The Schedule page: a zone this computer does not know is refused, at
// startup puts the lists aside, and every value goes into the record and
// comes back.
TEST_F(NextRunsTest, TheSchedulePageSetsZoneStartupCatchUpAndDelay) {
    m_now = Utc("2027-06-01 08:00");
    CCronEntry entry = ValidEntry(2);
    // Together with the hour and day masks below, this makes the entry start at 12:00 each day of
    // the year.
    entry.Minute[0] = 0x01; // minute 0
    std::memset(entry.Minute + 1, 0, sizeof entry.Minute - 1);
    entry.Hour[0] = 0;
    entry.Hour[1] = 0x10; // hour 12
    entry.Hour[2] = 0;
    std::memset(entry.DOM, 0xFF, sizeof entry.DOM);
    entry.DOW[0] = 0x7F;
    entry.Month[0] = entry.Month[1] = 0xFF;
    auto edit = [](CEntryDialog& d, int id) { return qobject_cast<QLineEdit*>(d.Control(id)); };
    bool open = false;
    RunDialog(entry, CEntryDialog::ModeEdit, [&](CEntryDialog& d) {
        edit(d, 1040)->setText(QStringLiteral("Nowhere/Atlantis"));
        // The line reacts to the text in the zone box before OK is pressed.
        EXPECT_EQ(NextRuns(d), std::string("Never (unknown time zone)"));
        Click(d, 1);
        // Read right after the refused OK, because the last click of this action closes the dialog
        // and the difference could no longer be seen.
        open = d.isVisible();
        edit(d, 1040)->setText(QStringLiteral("Asia/Kathmandu"));
        // 08:00 UTC is 13:45 in Kathmandu: the day's 12:00 is past.
        EXPECT_EQ(NextRuns(d).rfind("Wed 2 Jun 2027 12:00", 0), 0u) << NextRuns(d);
        EXPECT_NE(NextRuns(d).find("(Asia/Kathmandu)"), std::string::npos) << NextRuns(d);
        Click(d, 1041);
        EXPECT_EQ(NextRuns(d), std::string("At startup"));
        EXPECT_FALSE(d.Control(1001)->isEnabled());
        // Unticked again, so the lists come back to life and the record is expected to say 0 for
        // at startup.
        Click(d, 1041);
        EXPECT_TRUE(d.Control(1001)->isEnabled());
        edit(d, 1044)->setText(QStringLiteral("90"));
        // A delay of 90 means a value below 90 seconds, from 0 to 89, so the line names 89.
        EXPECT_NE(NextRuns(d).find("each up to 89 s later"), std::string::npos) << NextRuns(d);
        Click(d, 1042);
        edit(d, 1043)->setText(QStringLiteral("48"));
        Click(d, 1);
    });
    EXPECT_TRUE(open) << "the unknown zone kept the dialog open";
    // The action pressed OK twice but only the first was refused, so one message is expected for
    // the whole run.
    const std::vector<std::u16string> shown = TakeMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find(u"does not know that zone"), std::u16string::npos);
    EXPECT_EQ(entry.TimeZone(), u"Asia/Kathmandu");
    EXPECT_EQ(entry.AtStartup(), 0u);
    EXPECT_EQ(entry.CatchUp(), 1u);
    EXPECT_EQ(entry.CatchUpHours(), 48u);
    EXPECT_EQ(entry.RandomDelay(), 90u);
    // A new dialog on the record just written: what was saved must be what is shown.
    RunDialog(entry, CEntryDialog::ModeEdit, [&](CEntryDialog& d) {
        EXPECT_EQ(edit(d, 1040)->text(), QStringLiteral("Asia/Kathmandu"));
        EXPECT_EQ(edit(d, 1043)->text(), QStringLiteral("48"));
        EXPECT_EQ(edit(d, 1044)->text(), QStringLiteral("90"));
        EXPECT_TRUE(Button(d, 1042)->isChecked());
        EXPECT_FALSE(Button(d, 1041)->isChecked());
    });
}

// Adds access to the box that says what happens when a start finds the previous run still going.
// Its row number is the stored Overlap value, 0 to 2.
class RunRulesTest : public EntryDialogTest {
protected:
    static QComboBox* Overlap(CEntryDialog& d) { return qobject_cast<QComboBox*>(d.Control(1028)); }
};

TEST_F(RunRulesTest, NewEntryHasNoLimitAndStartsAnotherRun) {
    CCronEntry entry = NewEntry();
    int result = RunDialog(entry, CEntryDialog::ModeNew, [&](CEntryDialog& d) {
        EXPECT_TRUE(Edit(d, 1027)->text().isEmpty());
        ASSERT_EQ(Overlap(d)->count(), 3);
        EXPECT_EQ(Overlap(d)->currentText(), QStringLiteral("Start Another Run"));
        EXPECT_EQ(Overlap(d)->itemText(1), QStringLiteral("Skip This Start"));
        EXPECT_EQ(Overlap(d)->itemText(2), QStringLiteral("Stop It And Restart"));
        FillValid(d);
        Click(d, 1);
    });
    ASSERT_EQ(result, CEntryDialog::IdOk);
    // The limit box was left empty, and an empty box is stored as 0.
    EXPECT_EQ(entry.TimeLimit, 0u);
    EXPECT_EQ(entry.Overlap, 0u);
}

// Each stored pair of rules is shown, and what the user sets is written:
// an empty box or 0 is no limit, letters cannot be typed.
TEST_F(RunRulesTest, RulesAreShownAndWritten) {
    struct Case {
        uint32_t storedLimit, storedOverlap;
        const char* shownLimit;
        int shownOverlap; // -1: no choice shown
        const char* typed;
        int chosen; // -1: left as shown
        uint32_t writtenLimit, writtenOverlap;
    };
    // In the fourth row a shown 30 is replaced by 0 and the last choice by the first. "4x5"
    // arrives as 45 because the letter is not taken. Overlap 7 is none of the three choices: no
    // row is shown, and 7 stays in the record unless the user picks something, as the last row
    // does.
    const Case cases[] = {
        {0, 0, "", 0, "", -1, 0, 0},     {90, 1, "90", 1, "", -1, 90, 1},
        {0, 0, "", 0, "15", 2, 15, 2},   {30, 2, "30", 2, "0", 0, 0, 0},
        {0, 0, "", 0, "4x5", -1, 45, 0}, {0, 7, "", -1, "", -1, 0, 7},
        {0, 7, "", -1, "", 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.storedLimit << "/" << c.storedOverlap << " typed " << c.typed);
        CCronEntry entry = ValidEntry(2);
        entry.TimeLimit = c.storedLimit;
        entry.Overlap = c.storedOverlap;
        int result = RunDialog(entry, CEntryDialog::ModeEdit, [&](CEntryDialog& d) {
            EXPECT_EQ(Edit(d, 1027)->text(), QString::fromUtf8(c.shownLimit));
            EXPECT_EQ(Overlap(d)->currentIndex(), c.shownOverlap);
            // An empty `typed` leaves the box as it was shown; it does not clear it.
            if (*c.typed != 0) {
                // Selected first, so the keys replace the number shown; otherwise typing 0 behind
                // 30 would make 300. Key presses are used because setText would pass by the box's
                // input check.
                Edit(d, 1027)->selectAll();
                QTest::keyClicks(Edit(d, 1027), QString::fromUtf8(c.typed));
            }
            if (c.chosen >= 0) {
                Overlap(d)->setCurrentIndex(c.chosen);
            }
            Click(d, 1);
        });
        ASSERT_EQ(result, CEntryDialog::IdOk);
        EXPECT_EQ(entry.TimeLimit, c.writtenLimit);
        EXPECT_EQ(entry.Overlap, c.writtenOverlap);
    }
}

// Who the entry runs as: a new record shows its account's default (on for
// every account but root), the box is off while Impersonate is ticked, and
// what it shows is written.
TEST_F(RunRulesTest, RunningAsTheAccountIsShownAndWritten) {
    struct Case {
        bool newEntry;
        uint8_t stored;
        bool impersonate;
        bool click;
        bool shown, enabled;
        uint8_t written;
    };
    // The first two rows are new records that show the value they carry. The next two click the
    // box, and the opposite is stored. In the last, Impersonate disables the box, but it still
    // shows the tick and the 1 is kept.
    const Case cases[] = {
        {true, 1, false, false, true, true, 1},  {true, 0, false, false, false, true, 0},
        {false, 0, false, true, false, true, 1}, {false, 1, false, true, true, true, 0},
        {false, 1, true, false, true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.newEntry << " " << int(c.stored) << " "
                                        << c.impersonate << " " << c.click);
        CCronEntry entry = c.newEntry ? NewEntry() : ValidEntry(2);
        entry.RunAsOwner = c.stored;
        if (c.impersonate) {
            entry.Impersonate = 1;
            entry.UserName = u"bob";
            entry.Domain = u"HOST";
            entry.Password = u"secret";
        }
        const int result =
            RunDialog(entry, c.newEntry ? CEntryDialog::ModeNew : CEntryDialog::ModeEdit,
                      [&](CEntryDialog& d) {
                          auto* box = qobject_cast<QCheckBox*>(d.Control(1031));
                          ASSERT_NE(box, nullptr);
                          EXPECT_EQ(box->isChecked(), c.shown);
                          EXPECT_EQ(box->isEnabled(), c.enabled);
                          // On the page not shown: a click of the program's.
                          if (c.click)
                              box->click();
                          // A new record is empty and would be refused; the edited ones come from
                          // ValidEntry and pass already.
                          if (c.newEntry)
                              FillValid(d);
                          Click(d, 1);
                      });
        ASSERT_EQ(result, CEntryDialog::IdOk);
        EXPECT_EQ(entry.RunAsOwner, c.written);
    }
    // Ticking Impersonate turns the box off, unticking it on again.
    CCronEntry entry = ValidEntry(2);
    // Opened on a record without impersonation, so the first click ticks the box and the second
    // unticks it. The run is cancelled and nothing is checked on the record.
    RunDialog(entry, CEntryDialog::ModeEdit, [&](CEntryDialog& d) {
        Click(d, 1018);
        EXPECT_FALSE(d.Control(1031)->isEnabled());
        Click(d, 1018);
        EXPECT_TRUE(d.Control(1031)->isEnabled());
    });
}

// The action changes both rules but does not press OK, so RunDialog cancels and the stored pair
// must remain.
TEST_F(RunRulesTest, CancelKeepsTheRules) {
    CCronEntry entry = ValidEntry(2);
    entry.TimeLimit = 60;
    entry.Overlap = OverlapSkip;
    RunDialog(entry, CEntryDialog::ModeEdit, [&](CEntryDialog& d) {
        Edit(d, 1027)->setText(QStringLiteral("5"));
        Overlap(d)->setCurrentIndex(2);
    });
    EXPECT_EQ(entry.TimeLimit, 60u);
    EXPECT_EQ(entry.Overlap, OverlapSkip);
}

} // namespace

namespace {

// Each list opens scrolled to its first choice, so what the entry holds
// is in view: minute 30, hour 14, day 15, October, Saturday.
TEST_F(EntryDialogTest, EachListShowsItsFirstChoice) {
    // The bits translate to rows as follows: 3 * 8 + 6 = 30, 1 * 8 + 6 = 14 for both the hour and
    // the day, 1 * 8 + 1 = 9 for the month. Day row 14 is the 15th because days count from 1. The
    // second minute, 40, is there to show that the first choice decides the scrolling.
    CCronEntry entry = NewEntry();
    entry.CmdString = u"/bin/late";
    entry.Minute[3] = 0x40; // 30
    entry.Minute[5] = 0x01; // 40
    entry.Hour[1] = 0x40;   // 14
    entry.DOM[1] = 0x40;    // day 15
    entry.Month[1] = 0x02;  // October
    entry.DOW[0] = 0x40;    // Saturday
    const std::pair<int, int> firsts[] = {{1001, 30}, {1002, 14}, {1003, 14}, {1004, 9}, {1005, 6}};
    RunDialog(entry, CEntryDialog::ModeEdit, [&](CEntryDialog& d) {
        for (const auto& [id, row] : firsts) {
            QListWidget* list = List(d, id);
            // The rectangle is in viewport coordinates, and contains() asks for the whole row, so
            // one cut off at the edge fails.
            const QRect shown = list->visualItemRect(list->item(row));
            EXPECT_TRUE(list->viewport()->rect().contains(shown)) << id;
            EXPECT_TRUE(list->item(row)->isSelected()) << id;
        }
    });
}

// A schedule that cannot start asks before it is saved; No, the default,
// keeps the dialog open and the record as it was.
TEST_F(EntryDialogTest, AScheduleThatNeverRunsAsksBeforeItIsSaved) {
    struct Case {
        platform::MessageAnswer answer;
        bool saved;
    };
    for (const Case c :
         {Case{platform::MessageAnswer::No, false}, Case{platform::MessageAnswer::Yes, true}}) {
        CCronEntry entry = NewEntry();
        bool stillOpen = false;
        // Queued before the dialog opens, because the question comes up inside the click on OK,
        // which cannot go on without an answer.
        m_messages->QueueAnswer(c.answer);
        const int result = RunDialog(entry, CEntryDialog::ModeNew, [&](CEntryDialog& d) {
            // This selects day 1 and January too, so both lists are cleared below; otherwise 1
            // January would remain as a possible start.
            FillValid(d);
            // 31 February.
            List(d, 1003)->clearSelection();
            SelectItems(d, 1003, {30});
            List(d, 1004)->clearSelection();
            SelectItems(d, 1004, {1});
            EXPECT_EQ(qobject_cast<QLabel*>(d.Control(1029))->text(), QStringLiteral("Never"));
            Click(d, 1);
            // Has to be read here: after No the dialog is still open, and RunDialog cancels it as
            // soon as the action ends.
            stillOpen = d.isVisible();
        });
        const std::vector<platform::MessageRequest> asked = m_messages->Messages();
        m_messages->Clear();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].text, u"This entry will never run. Save it anyway?");
        EXPECT_EQ(asked[0].buttons, platform::MessageButtons::YesNo);
        EXPECT_TRUE(asked[0].secondButtonIsDefault);
        EXPECT_EQ(stillOpen, !c.saved);
        // No does not return a result of its own. The dialog stays open, the helper rejects it,
        // and that gives IdCancel.
        EXPECT_EQ(result, c.saved ? CEntryDialog::IdOk : CEntryDialog::IdCancel);
        EXPECT_EQ(entry.CmdString, c.saved ? u"/bin/true" : u"");
    }
}

// The starts of a schedule that does run raise no question.
TEST_F(EntryDialogTest, AScheduleThatRunsIsSavedWithoutAQuestion) {
    CCronEntry entry = NewEntry();
    RunDialog(entry, CEntryDialog::ModeNew, [&](CEntryDialog& d) {
        FillValid(d);
        Click(d, 1);
    });
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_EQ(entry.CmdString, u"/bin/true");
}

} // namespace

namespace {

// Adds access to the boxes that hold several lines, which are QPlainTextEdit and not QLineEdit, so
// Edit() would return null for them.
class MoreValuesTest : public EntryDialogTest {
protected:
    static QPlainTextEdit* Text(CEntryDialog& d, int id) {
        return qobject_cast<QPlainTextEdit*>(d.Control(id));
    }
};

// A new entry of root runs as the service; one of any other account runs
// as that account. Impersonation, when ticked, decides instead.
TEST_F(MoreValuesTest, RunAsTheAccountFollowsTheAccountAndImpersonation) {
    struct Case {
        const char16_t* account;
        bool ticked;
    };
    for (const Case c : {Case{u"root", false}, Case{u"alice", true}}) {
        CCronEntry entry = NewEntry();
        // Built here because the account must be set before EditEntry, and RunDialog gives no
        // access to the dialog before it opens.
        CEntryDialog dialog;
        dialog.SetAccount(c.account);
        OnNextModal([&](QWidget*) {
            QAbstractButton* owner = Button(dialog, 1031);
            EXPECT_EQ(owner->isChecked(), c.ticked);
            EXPECT_TRUE(owner->isEnabled());
            // Ticks Impersonate and then unticks it, so the entry is saved without impersonation
            // and the box's own state is what gets written.
            Click(dialog, 1018);
            EXPECT_FALSE(owner->isEnabled()) << "impersonation decides";
            Click(dialog, 1018);
            EXPECT_TRUE(owner->isEnabled());
            FillValid(dialog);
            Click(dialog, 1);
        });
        ASSERT_EQ(dialog.EditEntry(&entry, CEntryDialog::ModeNew), CEntryDialog::IdOk);
        EXPECT_EQ(entry.RunAsOwner, c.ticked ? 1u : 0u);
    }
}

TEST_F(MoreValuesTest, EnvironmentAndDescriptionGoIntoTheRecordAndComeBack) {
    CCronEntry entry = ValidEntry(2);
    RunDialog(entry, CEntryDialog::ModeEdit, [&](CEntryDialog& d) {
        // The blank line and the final newline are there on purpose: neither may become an entry
        // of its own, so two variables are expected from four pieces of text.
        Text(d, 1032)->setPlainText(QStringLiteral("PATH=/usr/bin:/bin\n\nLANG=C.UTF-8\n"));
        Text(d, 1033)->setPlainText(QStringLiteral("Nightly report\nfor the sales team"));
        Click(d, 1);
    });
    EXPECT_EQ(entry.Environment(),
              (std::vector<std::u16string>{u"PATH=/usr/bin:/bin", u"LANG=C.UTF-8"}));
    // Unlike the environment, the description is one text, and its line break is kept as typed.
    EXPECT_EQ(entry.Description(), u"Nightly report\nfor the sales team");
    RunDialog(entry, CEntryDialog::ModeEdit, [&](CEntryDialog& d) {
        // Rebuilt from the two stored variables, so the blank line and the trailing newline do not
        // come back.
        EXPECT_EQ(Text(d, 1032)->toPlainText(), QStringLiteral("PATH=/usr/bin:/bin\nLANG=C.UTF-8"));
        EXPECT_EQ(Text(d, 1033)->toPlainText(),
                  QStringLiteral("Nightly report\nfor the sales team"));
    });
}

TEST_F(MoreValuesTest, TheNameGoesIntoTheRecordAndATakenOrBadOneIsRefused) {
    CCronEntry entry = ValidEntry(2);
    RunDialog(entry, CEntryDialog::ModeEdit, [&](CEntryDialog& d) {
        // The blanks around the name are trimmed before it is checked and stored; a blank inside a
        // name is refused, as below.
        qobject_cast<QLineEdit*>(d.Control(1035))->setText(QStringLiteral(" nightly-report.1 "));
        Click(d, 1);
    });
    EXPECT_EQ(entry.Name(), u"nightly-report.1");
    RunDialog(entry, CEntryDialog::ModeEdit, [&](CEntryDialog& d) {
        EXPECT_EQ(qobject_cast<QLineEdit*>(d.Control(1035))->text(),
                  QStringLiteral("nightly-report.1"));
    });
    // A blank, a slash, and a name already taken. "Backup" differs from the taken "backup" by its
    // capital alone, so names are compared without regard to case.
    for (const char* bad : {"two words", "a/b", "Backup"}) {
        CCronEntry other = ValidEntry(2);
        bool open = false;
        // A local dialog again, since the taken names must be known before it opens.
        CEntryDialog dialog;
        dialog.SetTakenNames({u"backup"});
        OnNextModal([&](QWidget*) {
            qobject_cast<QLineEdit*>(dialog.Control(1035))->setText(QString::fromUtf8(bad));
            Click(dialog, 1);
            // Noted before the reject below, which would hide whether OK had been refused.
            open = dialog.isVisible();
            if (dialog.isVisible())
                dialog.reject();
        });
        dialog.EditEntry(&other, CEntryDialog::ModeEdit);
        EXPECT_TRUE(open) << bad;
        EXPECT_TRUE(other.Name().empty()) << bad;
        const std::vector<std::u16string> shown = TakeMessages();
        ASSERT_EQ(shown.size(), 1u) << bad;
    }
}

TEST_F(MoreValuesTest, AnEnvironmentLineWithoutANameIsRefused) {
    // In turn: no name before the equals sign, a name beginning with a digit, no equals sign at
    // all, and a blank within the name.
    for (const char* bad : {"=value", "1ST=x", "NO EQUALS", "A B=c"}) {
        CCronEntry entry = ValidEntry(2);
        bool open = false;
        RunDialog(entry, CEntryDialog::ModeEdit, [&](CEntryDialog& d) {
            // A good line comes first, so the message has to pick out the faulty one. The good one
            // must not be stored either: the environment is taken as a whole or not at all.
            Text(d, 1032)->setPlainText(QStringLiteral("GOOD=1\n") + QString::fromUtf8(bad));
            Click(d, 1);
            open = d.isVisible();
        });
        EXPECT_TRUE(open) << bad;
        EXPECT_TRUE(entry.Environment().empty()) << bad;
        const std::vector<std::u16string> shown = TakeMessages();
        ASSERT_EQ(shown.size(), 1u) << bad;
        // The message must quote the rejected line, so the user can find it among several.
        EXPECT_NE(shown[0].find(QString::fromUtf8(bad).toStdU16String()), std::u16string::npos)
            << bad;
    }
}

// Everything fits one screen of 1280x800 with its title bar and a panel.
TEST_F(MoreValuesTest, TheDialogStaysOneScreenHigh) {
    CEntryDialog dialog;
    EXPECT_LE(dialog.height(), 700);
    EXPECT_LE(dialog.width(), 1280);
    auto* tabs = dialog.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 3);
    // The ampersand marks the letter that opens the page from the keyboard, and tabText returns it
    // as part of the text.
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("&More"));
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("&Schedule"));
    // The template's controls are on the first page.
    for (int id : {1000, 1001, 1018, 1026, 1027, 1029}) {
        // Tests ancestry and not the direct parent, so a control may sit inside a further
        // container on its page.
        EXPECT_TRUE(tabs->widget(0)->isAncestorOf(dialog.Control(id))) << id;
    }
    for (int id : {1031, 1032, 1033, 1034, 1035}) {
        EXPECT_TRUE(tabs->widget(1)->isAncestorOf(dialog.Control(id))) << id;
    }
    for (int id : {1040, 1041, 1042, 1043, 1044}) {
        EXPECT_TRUE(tabs->widget(2)->isAncestorOf(dialog.Control(id))) << id;
    }
}

} // namespace
