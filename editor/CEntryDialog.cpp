/*
 * Edits one cron entry in a dialog of three pages. Prepare stores the record and the mode, and
 * OnInitDialog then resets the controls, fills the lists and loads the record or the defaults, so
 * one dialog object can be run repeatedly. While the user edits, the record stays untouched: the
 * preview of the next starts works on a scratch entry built by ReadSchedule. OnOk passes through
 * Validate, AcceptNeverRuns and the change check before WriteRecord copies the controls into the
 * record. The record and the split partner are held by plain pointer and must outlive the run.
 */
#include "editor/CEntryDialog.h"

#include "editor/DialogUnits.h"
#include "editor/NextRunText.h"
#include "editor/UpperCaseValidator.h"
#include "platform/common/Text.h"
#include "platform/ui/MessageBox.h"
#include "store/CronEntry.h"
#include "store/schedule/ZoneClock.h"
#include "store/EntryCommand.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTabBar>
#include <QTabWidget>

#include <algorithm>

namespace {

// Template 130, in dialog units. Everything down to the ALL buttons keeps
// its place; below them come the run rules, the next starts (one a line)
// and, at the bottom right, the buttons.
constexpr int TemplateWidth = 241;
// The rows are stacked by hand and must not overlap. The ALL buttons end at 196 + 10 = 206; the
// second rule row starts at 212 + 15 = 227 and ends at 239; the next starts end at 242 + 44 = 286;
// the note ends at 288 + 16 = 304, inside the page's 306.
constexpr int RunRulesTop = 212;
constexpr int NextRunsTop = 242;
constexpr int NextRunsHeight = 44; // ShownStarts lines
constexpr int SplitNoteTop = 288;
// The first page ends below the note; the buttons come below the pages.
constexpr int PageHeight = 306;
// A gap of 6 above the buttons, 14 for the buttons and 6 below them.
constexpr int ButtonsHeight = 26;

// Places the controls of a later page in dialog units, each named after its
// id as the first page's are, and the labels above them.
struct PagePlacer {
    // Held by reference, so a placer must not outlive the DialogUnits it was made from.
    const DialogUnits& du;
    QWidget* page;
    void Place(QWidget* w, int id, int x, int y, int width, int height) const {
        w->setObjectName(QStringLiteral("ctl%1").arg(id));
        w->setGeometry(du.Rect(x, y, width, height));
    }
    // The buddy makes the letter marked with & in the label move the focus to the control it
    // names.
    void Label(const char* text, QWidget* buddy, int y) const {
        auto* l = new QLabel(QString::fromUtf8(text), page);
        l->setBuddy(buddy);
        l->setGeometry(du.Rect(6, y, 230, 8));
    }
};

// The item of the mail box that stands for `rule`: the four rules in their
// order, then the computer's default.
int MailIndexOf(uint8_t rule) {
    // A rule is its own index, so 1 gives item 1; NoMailRule and any other value above MailNever
    // give the last item. WriteRecord turns that item back into NoMailRule.
    return rule <= MailNever ? rule : MailNever + 1;
}

// The overlap rules in the order of OverlapRule.
const char* const OverlapTexts[] = {"Start Another Run", "Skip This Start", "Stop It And Restart"};

// What the password box shows for a password stored in sealed form.
const char* const StoredPasswordPlaceholder = "(stored)";

// Bit n of the mask is row n of the list, lowest bit first: row 13 is bit 5 of byte 1. It only
// adds selections, so the list has to be freshly filled, or the choice of an earlier record would
// remain.
void SetMaskSelection(QListWidget* list, const uint8_t* mask, int bytes) {
    for (int bit = 0; bit < bytes * 8; ++bit) {
        // A bit beyond the last item of the list selects nothing.
        if ((mask[bit / 8] & (1u << (bit % 8))) != 0 && bit < list->count()) {
            list->item(bit)->setSelected(true);
        }
    }
}

// The reverse of SetMaskSelection. The mask is cleared first, so that rows no longer selected lose
// their bits; bits beyond the last row of the list come out as 0.
void ReadMaskSelection(const QListWidget* list, uint8_t* mask, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        mask[i] = 0;
    }
    for (int item = 0; item < list->count() && item < bytes * 8; ++item) {
        if (list->item(item)->isSelected()) {
            mask[item / 8] |= static_cast<uint8_t>(1u << (item % 8));
        }
    }
}

bool HasSelection(const QListWidget* list) {
    return !list->selectedItems().isEmpty();
}

std::u16string ToU16(const QString& text) {
    return text.toStdU16String();
}

QString FromU16(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

} // namespace

CEntryDialog::CEntryDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("kelvand Entry"));
    // Set before CreateControls, which takes the font to turn dialog units into pixels; a font set
    // later would no longer fit the places worked out from it.
    setFont(DialogUnits::TemplateFont());
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    CreateControls();
    DialogUnits du(font());
    // The tabs have their size only after CreateControls; the strip added below them holds the
    // buttons.
    setFixedSize(m_tabs->width(), m_tabs->height() + du.Y(ButtonsHeight));
}

// Builds the three pages once, in the constructor; later runs only reset and refill the controls.
// The local `page` is the first one, and the helpers below place their controls on it, while the
// other two pages come from methods of their own.
void CEntryDialog::CreateControls() {
    DialogUnits du(font());
    // The template's controls on the first page, as the template has them;
    // the values that came later on the second, "More".
    m_tabs = new QTabWidget(this);
    auto* page = new QWidget;
    page->setFixedSize(du.Size(TemplateWidth, PageHeight));
    m_tabs->addTab(page, QStringLiteral("E&ntry"));
    auto place = [&](QWidget* w, int id, int x, int y, int width, int height) {
        // An id of 0 marks frames and labels, which get no name and so cannot be found through
        // Control.
        if (id != 0) {
            w->setObjectName(QStringLiteral("ctl%1").arg(id));
        }
        w->setGeometry(du.Rect(x, y, width, height));
        return w;
    };
    auto lineEdit = [&](int id, int x, int y) {
        auto* edit = new QLineEdit(page);
        place(edit, id, x, y, 75, 12);
        return edit;
    };
    auto listBox = [&](int id, int x, int width) {
        auto* list = new QListWidget(page);
        // A plain click replaces the choice; Ctrl and Shift extend it.
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setUniformItemSizes(true);
        place(list, id, x, 131, width, 65);
        return list;
    };
    auto label = [&](const char* text, int x, int y, int width, int height, Qt::Alignment a) {
        auto* l = new QLabel(QString::fromUtf8(text), page);
        l->setAlignment(a | Qt::AlignTop);
        place(l, 0, x, y, width, height);
        return l;
    };

    // The group boxes are frames drawn behind the controls they surround.
    auto* options = new QGroupBox(QStringLiteral("Task Runtime Options"), page);
    place(options, 0, 5, 5, 165, 80);
    auto* priority = new QGroupBox(QStringLiteral("Priority"), page);
    place(priority, 0, 175, 5, 60, 80);

    // Controls in the template's tab order.
    m_impersonate = new QCheckBox(QStringLiteral("&Impersonate User:"), page);
    place(m_impersonate, 1018, 11, 20, 75, 10);
    m_userName = lineEdit(1019, 91, 20);
    m_domain = lineEdit(1020, 91, 35);
    m_domain->setValidator(new UpperCaseValidator(m_domain));
    m_password = lineEdit(1021, 91, 50);
    m_password->setEchoMode(QLineEdit::Password);

    const char* priorityTexts[4] = {"Real Time", "High", "Normal", "Idle"};
    const int priorityGeometry[4][4] = {
        {180, 20, 45, 10}, {180, 35, 40, 10}, {180, 50, 39, 8}, {180, 65, 40, 8}};
    // Button i stands for the stored Priority i, so "Normal" is 2; LoadFromRecord and WriteRecord
    // rely on that order. The buttons exclude one another because they share the page as their
    // parent, so a further radio button on this page would join them.
    for (int i = 0; i < 4; ++i) {
        m_priority[i] = new QRadioButton(QString::fromUtf8(priorityTexts[i]), page);
        place(m_priority[i], 1022 + i, priorityGeometry[i][0], priorityGeometry[i][1],
              priorityGeometry[i][2], priorityGeometry[i][3]);
    }

    m_interact = new QCheckBox(QStringLiteral("Allow Task To Interact With Desktop"), page);
    place(m_interact, 1026, 10, 70, 135, 10);
    m_command = new QLineEdit(page);
    // One more than the store takes: a longer command shown here is refused
    // on OK, never cut to fit without a word.
    m_command->setMaxLength(static_cast<int>(LargestCommandBytes) + 1);
    place(m_command, 1000, 6, 101, 180, 12);

    m_minutes = listBox(1001, 6, 30);
    m_hours = listBox(1002, 46, 35);
    m_daysOfMonth = listBox(1003, 91, 45);
    m_months = listBox(1004, 146, 35);
    m_daysOfWeek = listBox(1005, 191, 45);

    QListWidget* lists[5] = {m_minutes, m_hours, m_daysOfMonth, m_months, m_daysOfWeek};
    const int allGeometry[5][2] = {{6, 30}, {46, 35}, {91, 45}, {146, 35}, {191, 45}};
    // The first ALL button follows the last list in the tab order, and `previous` then moves from
    // button to button; after the loop it is the last of them, which the time limit follows.
    QWidget* previous = m_daysOfWeek;
    QWidget* chain[] = {m_impersonate, m_userName,    m_domain,      m_password, m_priority[0],
                        m_priority[1], m_priority[2], m_priority[3], m_interact, m_command,
                        m_minutes,     m_hours,       m_daysOfMonth, m_months,   m_daysOfWeek};
    for (size_t i = 1; i < std::size(chain); ++i) {
        setTabOrder(chain[i - 1], chain[i]);
    }
    for (int i = 0; i < 5; ++i) {
        auto* all = new QPushButton(QStringLiteral("ALL"), page);
        // A dialog's push button otherwise takes Enter while it has the focus; this way Enter on
        // ALL still reaches the default button, OK.
        all->setAutoDefault(false);
        place(all, 1006 + i, allGeometry[i][0], 196, allGeometry[i][1], 10);
        // A copy of the pointer for each pass: the button of id 1006 + i selects the list of id
        // 1001 + i.
        QListWidget* list = lists[i];
        connect(all, &QPushButton::clicked, this, [list] { list->selectAll(); });
        setTabOrder(previous, all);
        previous = all;
    }

    // The platform's order of OK and Cancel, at the bottom right as in
    // every dialog of the desktop.
    m_buttons = new QDialogButtonBox(this);
    QPushButton* ok = m_buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("ctl1"));
    ok->setDefault(true);
    QPushButton* cancel =
        m_buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("ctl2"));
    cancel->setAutoDefault(false);
    // The order of these two calls fixes the page numbers, 1 for More and 2 for Schedule, which
    // Validate uses to show the page of a faulty field.
    CreateMorePage(du);
    CreateSchedulePage(du);
    // The pages have no layout to tell their size: the tab widget is the
    // page, the tab bar above it and the pane's frame around it.
    const QSize pageSize = du.Size(TemplateWidth, PageHeight);
    constexpr int PaneFrame = 4;
    m_tabs->setGeometry(0, 0, pageSize.width() + PaneFrame,
                        pageSize.height() + m_tabs->tabBar()->sizeHint().height() + PaneFrame);
    m_buttons->setGeometry(QRect(du.X(6), m_tabs->height() + du.Y(6), du.X(230), du.Y(14)));
    // Laid out now, so that the buttons stand where they will be shown.
    m_buttons->layout()->activate();

    m_timeLimit = new QLineEdit(page);
    place(m_timeLimit, 1027, 88, RunRulesTop, 40, 12);
    // Whole minutes only; empty or 0 is no limit.
    m_timeLimit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,6}")), m_timeLimit));
    m_overlap = new QComboBox(page);
    // Item k has to be OverlapRule k, because WriteRecord stores the index itself as the rule.
    for (const char* text : OverlapTexts) {
        m_overlap->addItem(QString::fromUtf8(text));
    }
    place(m_overlap, 1028, 88, RunRulesTop + 15, 100, 12);
    m_nextRuns = new QLabel(page);
    // One start a line: a line that wrapped would break inside a date.
    m_nextRuns->setWordWrap(false);
    m_nextRuns->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_nextRuns->setTextInteractionFlags(Qt::TextSelectableByMouse);
    place(m_nextRuns, 1029, 88, NextRunsTop, 148, NextRunsHeight);
    m_splitNote = new QLabel(page);
    m_splitNote->setWordWrap(true);
    m_splitNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place(m_splitNote, 1030, 6, SplitNoteTop, 230, 16);
    // OnInitDialog shows the note when a partner has been set.
    m_splitNote->hide();
    // The rows in the order they stand, the buttons last.
    setTabOrder(previous, m_timeLimit);
    setTabOrder(m_timeLimit, m_overlap);
    setTabOrder(m_overlap, ok);
    setTabOrder(ok, cancel);

    label("Command:", 5, 90, 40, 8, Qt::AlignLeft);
    label("Minute", 6, 121, 35, 8, Qt::AlignLeft);
    label("Hour", 46, 121, 25, 8, Qt::AlignLeft);
    label("Day of Month", 91, 121, 50, 8, Qt::AlignLeft);
    label("Month", 146, 121, 30, 8, Qt::AlignLeft);
    label("Day of Week", 191, 121, 50, 8, Qt::AlignLeft);
    label("Domain or Server:", 21, 35, 60, 8, Qt::AlignRight);
    label("Account Password:", 15, 50, 65, 10, Qt::AlignRight);
    // The labels start 2 units below the top of their fields, which centres a line of 8 units on a
    // field of 12.
    label("&Time Limit (minutes):", 6, RunRulesTop + 2, 80, 8, Qt::AlignLeft)
        ->setBuddy(m_timeLimit);
    label("If Still &Running:", 6, RunRulesTop + 17, 80, 8, Qt::AlignLeft)->setBuddy(m_overlap);
    label("Next Runs:", 6, NextRunsTop, 80, 8, Qt::AlignLeft);

    // The frames are siblings of the controls inside them, not their parents; a frame higher in
    // the stack would cover the controls and take their clicks.
    options->lower();
    priority->lower();

    // `clicked` follows only the user's action, not setChecked, so SetDefaults and LoadFromRecord
    // set the enabled state of the dependent boxes themselves.
    connect(m_impersonate, &QCheckBox::clicked, this, &CEntryDialog::OnImpersonateClicked);
    // Connected to OnOk and not to accept, so a check that fails leaves the dialog open with the
    // input as it was.
    connect(ok, &QPushButton::clicked, this, &CEntryDialog::OnOk);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // This signal also follows selections made by code, so the preview is worked out repeatedly
    // while a record loads, from lists that are only partly set. OnInitDialog therefore asks for
    // it once more at the end.
    for (QListWidget* list : lists) {
        connect(list, &QListWidget::itemSelectionChanged, this, &CEntryDialog::UpdateNextRuns);
    }
}

// addTab hands the page over to the tab widget, which owns it from then on together with the
// controls made on it.
void CEntryDialog::CreateMorePage(const DialogUnits& du) {
    auto* page = new QWidget;
    page->setFixedSize(du.Size(TemplateWidth, PageHeight));
    m_tabs->addTab(page, QStringLiteral("&More"));
    const PagePlacer placer{du, page};
    m_runAsOwner = new QCheckBox(QStringLiteral("Run as the &account itself"), page);
    placer.Place(m_runAsOwner, 1031, 6, 8, 230, 10);
    auto* ownerNote =
        new QLabel(QStringLiteral("Off: the task runs under the service's own account. Impersonate "
                                  "User, when ticked, decides instead."),
                   page);
    ownerNote->setWordWrap(true);
    ownerNote->setGeometry(du.Rect(18, 20, 218, 18));

    m_environment = new QPlainTextEdit(page);
    // Each line is one variable, so a long value must not look like two.
    m_environment->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves on to the next field instead of typing a tab character into the text.
    m_environment->setTabChangesFocus(true);
    m_environment->setPlaceholderText(QStringLiteral("NAME=value, one a line"));
    placer.Label("&Environment (NAME=value, one a line):", m_environment, 44);
    placer.Place(m_environment, 1032, 6, 54, 230, 100);

    m_description = new QPlainTextEdit(page);
    m_description->setTabChangesFocus(true);
    placer.Label("&Description:", m_description, 162);
    placer.Place(m_description, 1033, 6, 172, 230, 60);
    m_mailOn = new QComboBox(page);
    // Item k is MailRule k; the last one stands for an entry without a rule.
    m_mailOn->addItems({QStringLiteral("When the run wrote output"),
                        QStringLiteral("When the run failed"), QStringLiteral("After every run"),
                        QStringLiteral("Never"), QStringLiteral("As the computer's mail.on says")});
    placer.Label("&Mail the run (to MAILTO, else the account):", m_mailOn, 240);
    placer.Place(m_mailOn, 1034, 6, 250, 230, 12);

    m_name = new QLineEdit(page);
    // The same length that Validate's message gives for a name.
    m_name->setMaxLength(64);
    m_name->setPlaceholderText(QStringLiteral("letters, digits and - _ ."));
    placer.Label("&Name (for kelvantab --name and apply):", m_name, 266);
    placer.Place(m_name, 1035, 6, 276, 230, 12);
    setTabOrder(m_runAsOwner, m_environment);
    setTabOrder(m_environment, m_description);
    setTabOrder(m_description, m_mailOn);
    setTabOrder(m_mailOn, m_name);
}

// The names must leave out the one of the entry being edited, or Validate would refuse to save it
// under its own name. They stay in force for later runs until they are set again.
void CEntryDialog::SetTakenNames(std::vector<std::u16string> names) {
    m_takenNames = std::move(names);
}

void CEntryDialog::CreateSchedulePage(const DialogUnits& du) {
    auto* page = new QWidget;
    page->setFixedSize(du.Size(TemplateWidth, PageHeight));
    m_tabs->addTab(page, QStringLiteral("&Schedule"));
    const PagePlacer placer{du, page};
    // Limits the count of digits, not the value: three digits still allow 999 where 744 is the
    // most, and four allow 9999 where 3600 is, so Validate checks the numbers themselves. An empty
    // box passes and reads as 0.
    auto digits = [](QLineEdit* edit, int most) {
        edit->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(most)), edit));
    };
    m_timeZone = new QLineEdit(page);
    m_timeZone->setPlaceholderText(QStringLiteral("this computer's zone"));
    placer.Label("Time &zone of the lists (Europe/Berlin; empty: the computer's):", m_timeZone, 8);
    placer.Place(m_timeZone, 1040, 6, 18, 150, 12);
    m_atStartup = new QCheckBox(QStringLiteral("Run at s&tartup (the lists are not used)"), page);
    placer.Place(m_atStartup, 1041, 6, 38, 230, 10);
    m_catchUp =
        new QCheckBox(QStringLiteral("&Catch up a run missed while the service was stopped"), page);
    placer.Place(m_catchUp, 1042, 6, 54, 230, 10);
    m_catchUpHours = new QLineEdit(page);
    m_catchUpHours->setPlaceholderText(QStringLiteral("24"));
    digits(m_catchUpHours, 3);
    placer.Label("Missed runs count within (&hours, up to 744):", m_catchUpHours, 68);
    placer.Place(m_catchUpHours, 1043, 6, 78, 40, 12);
    m_randomDelay = new QLineEdit(page);
    digits(m_randomDelay, 4);
    placer.Label("Random &delay after the minute (seconds, up to 3600):", m_randomDelay, 96);
    placer.Place(m_randomDelay, 1044, 6, 106, 40, 12);
    connect(m_atStartup, &QCheckBox::clicked, this, &CEntryDialog::OnAtStartupClicked);
    // Only these two fields of the page are watched by text, because ReadSchedule uses them; the
    // catch-up settings do not enter the preview.
    for (QLineEdit* edit : {m_timeZone, m_randomDelay}) {
        connect(edit, &QLineEdit::textChanged, this, &CEntryDialog::UpdateNextRuns);
    }
    setTabOrder(m_timeZone, m_atStartup);
    setTabOrder(m_atStartup, m_catchUp);
    setTabOrder(m_catchUp, m_catchUpHours);
    setTabOrder(m_catchUpHours, m_randomDelay);
}

// The lists are only disabled and keep their selections, so unticking the box brings the earlier
// choice back, and WriteRecord stores it either way. LoadFromRecord calls this too.
void CEntryDialog::OnAtStartupClicked() {
    for (QListWidget* list : {m_minutes, m_hours, m_daysOfMonth, m_months, m_daysOfWeek}) {
        list->setEnabled(!m_atStartup->isChecked());
    }
    UpdateNextRuns();
}

// Has to be called before Prepare or EditEntry, since SetDefaults reads the account to choose whom
// a new entry runs as.
void CEntryDialog::SetAccount(const std::u16string& account) {
    m_account = account;
}

// Runs the dialog modally. The entry has changed only when IdOk comes back; each result other than
// acceptance and IdChangedElsewhere, such as Esc or the window's close button, becomes IdCancel.
int CEntryDialog::EditEntry(CCronEntry* entry, int mode) {
    Prepare(entry, mode);
    const int result = exec();
    if (result == QDialog::Accepted) {
        return IdOk;
    }
    return result == IdChangedElsewhere ? IdChangedElsewhere : IdCancel;
}

// Only the address is kept. Call it before Prepare, which decides there whether the note is shown
// and the partner joins the preview.
void CEntryDialog::SetSplitPartner(const CCronEntry& partner) {
    m_partner = &partner;
}

// The function returns an empty string when nothing has changed, else the text to show the user.
// An empty function means that OnOk does not ask.
void CEntryDialog::SetChangeCheck(std::function<std::u16string()> check) {
    m_changeCheck = std::move(check);
}

// Prepare scrolls the lists while the dialog is still hidden; scrolling again here makes the
// position hold for the lists as they are shown.
void CEntryDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    ScrollToSelections();
}

// Brings the first selected row of each list to the top: with 0800 and 1700 chosen, the hours open
// at 0800. A list without a choice stays where it is.
void CEntryDialog::ScrollToSelections() {
    for (QListWidget* list : {m_minutes, m_hours, m_daysOfMonth, m_months, m_daysOfWeek}) {
        for (int row = 0; row < list->count(); ++row) {
            if (list->item(row)->isSelected()) {
                list->scrollToItem(list->item(row), QAbstractItemView::PositionAtTop);
                break;
            }
        }
    }
}

// Does everything short of showing the dialog, so the controls can be read or set before, or
// without, exec.
void CEntryDialog::Prepare(CCronEntry* entry, int mode) {
    m_entry = entry;
    m_mode = mode;
    OnInitDialog();
}

// The order counts: the reset clears fields that SetDefaults leaves alone, such as the time limit
// and the name, and the lists need their rows before a mask can select any. Edit mode without a
// record gets the defaults.
void CEntryDialog::OnInitDialog() {
    ResetControls();
    FillLists();
    if (m_mode == ModeEdit && m_entry != nullptr) {
        LoadFromRecord();
    } else {
        SetDefaults();
    }
    // The entry with the lower number holds the days of the month, the higher one the days of the
    // week. With entries 4 and 5, the dialog for 4 speaks of "its days of month" and the one for 5
    // of "its days of week, on the other days".
    if (m_partner != nullptr && m_entry != nullptr) {
        m_splitNote->setText(
            QStringLiteral("One crontab line kept as two entries, %1 and %2: this one runs on "
                           "%3. Next Runs shows both.")
                .arg(std::min(m_entry->EntryNumber, m_partner->EntryNumber))
                .arg(std::max(m_entry->EntryNumber, m_partner->EntryNumber))
                .arg(m_partner->EntryNumber > m_entry->EntryNumber
                         ? QStringLiteral("its days of month")
                         : QStringLiteral("its days of week, on the other days")));
        m_splitNote->show();
    } else {
        m_splitNote->hide();
    }
    UpdateNextRuns();
    ScrollToSelections();
}

// Finds a control by its number on whichever page it stands, with 1 for OK and 2 for Cancel. Null
// when no control bears the number.
QWidget* CEntryDialog::Control(int id) const {
    return findChild<QWidget*>(QStringLiteral("ctl%1").arg(id));
}

// The position of a row is the bit it has in the record's mask, so rows must not be sorted or left
// out. Counting starts at 0 in each list: row 0 is minute 0 and hour 0, but also day 1, January
// and Sunday.
void CEntryDialog::FillLists() {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    // Clearing drops the selections along with the rows, which SetMaskSelection depends on.
    for (QListWidget* list : {m_months, m_daysOfWeek, m_minutes, m_hours, m_daysOfMonth}) {
        list->clear();
    }
    for (const char* month : months) {
        m_months->addItem(QString::fromUtf8(month));
    }
    for (const char* day : days) {
        m_daysOfWeek->addItem(QString::fromUtf8(day));
    }
    for (int minute = 0; minute < 60; ++minute) {
        m_minutes->addItem(QString::asprintf(minute < 10 ? "0%d" : "%d", minute));
    }
    for (int hour = 0; hour < 24; ++hour) {
        // Hour 9 reads "0900" and hour 13 "1300".
        m_hours->addItem(QString::asprintf(hour < 10 ? "0%d00" : "%d00", hour));
    }
    for (int day = 1; day <= 31; ++day) {
        m_daysOfMonth->addItem(QString::asprintf("%d", day));
    }
}

void CEntryDialog::ResetControls() {
    // Each run starts from the template, as a dialog made afresh from it
    // does, so nothing of an earlier run shows through.
    for (QLineEdit* edit : {m_userName, m_domain, m_password, m_command}) {
        edit->clear();
        // WriteRecord takes a modified password box as one the user typed into, so the mark of an
        // earlier run has to go.
        edit->setModified(false);
        edit->setEnabled(true);
    }
    m_password->setPlaceholderText(QString());
    m_passwordPlaceholder = false;
    m_timeLimit->clear();
    m_overlap->setCurrentIndex(OverlapStartAnother);
    m_runAsOwner->setChecked(false);
    m_environment->clear();
    m_description->clear();
    m_timeZone->clear();
    m_atStartup->setChecked(false);
    m_catchUp->setChecked(false);
    m_catchUpHours->clear();
    m_randomDelay->clear();
    for (QListWidget* list : {m_minutes, m_hours, m_daysOfMonth, m_months, m_daysOfWeek}) {
        list->setEnabled(true);
    }
    m_mailOn->setCurrentIndex(MailIndexOf(NoMailRule));
    m_name->clear();
    m_tabs->setCurrentIndex(0);
    m_impersonate->setChecked(false);
    m_interact->setChecked(false);
    for (QRadioButton* button : m_priority) {
        // An exclusive button cannot be cleared while it is exclusive.
        button->setAutoExclusive(false);
        button->setChecked(false);
        button->setAutoExclusive(true);
    }
}

// The starting state of a new entry. "Run as the account itself" is ticked when the record says so
// or when the account is neither empty nor root: "alice" ticks it, while for root the record alone
// decides.
void CEntryDialog::SetDefaults() {
    const QString none = QStringLiteral("NONE");
    m_passwordPlaceholder = false;
    for (QLineEdit* edit : {m_userName, m_domain, m_password}) {
        // With Impersonate left off these words stay in the disabled boxes, and WriteRecord stores
        // them as they stand.
        edit->setText(none);
        edit->setEnabled(false);
    }
    m_interact->setChecked(false);
    m_impersonate->setChecked(false);
    m_priority[2]->setChecked(true);
    m_command->clear();
    // The new record holds its account's default (AddNewEntry's): root's
    // tasks run as the service, which is root; another account's as that
    // account, unless the user says otherwise.
    m_runAsOwner->setChecked((m_entry != nullptr && m_entry->RunAsOwner == 1) ||
                             (!m_account.empty() && m_account != u"root"));
    m_runAsOwner->setEnabled(true);
}

// Expects a record, reset controls and filled lists. Values that the controls cannot show are left
// unselected where WriteRecord can then keep them, as with the priority and the overlap rule.
void CEntryDialog::LoadFromRecord() {
    const CCronEntry& e = *m_entry;
    SetMaskSelection(m_daysOfMonth, e.DOM, sizeof(e.DOM));
    SetMaskSelection(m_daysOfWeek, e.DOW, sizeof(e.DOW));
    SetMaskSelection(m_hours, e.Hour, sizeof(e.Hour));
    SetMaskSelection(m_minutes, e.Minute, sizeof(e.Minute));
    SetMaskSelection(m_months, e.Month, sizeof(e.Month));

    bool impersonate = e.Impersonate == 1;
    m_impersonate->setChecked(impersonate);
    m_userName->setText(FromU16(e.UserName));
    m_domain->setText(FromU16(e.Domain));
    // A sealed password is never put into the box: the box stays empty with a hint in it, and the
    // flag tells WriteRecord that empty does not mean "no password" here. An unsealed one is shown
    // as masked text and written back from the box.
    m_passwordPlaceholder = e.PasswordSealed != 0 && !e.Password.empty();
    if (m_passwordPlaceholder) {
        m_password->clear();
        m_password->setPlaceholderText(QString::fromUtf8(StoredPasswordPlaceholder));
    } else {
        m_password->setText(FromU16(e.Password));
    }
    for (QLineEdit* edit : {m_userName, m_domain, m_password}) {
        edit->setEnabled(impersonate);
    }
    m_interact->setChecked(e.Interact == 1);
    // A priority above 3 ticks no button; WriteRecord then finds none ticked and leaves the stored
    // value alone.
    if (e.Priority <= 3) {
        m_priority[e.Priority]->setChecked(true);
    }
    m_command->setText(FromU16(e.CmdString));
    // 0 is shown as an empty box, and an empty box reads back as 0.
    if (e.TimeLimit != 0) {
        m_timeLimit->setText(QString::number(e.TimeLimit));
    }
    // A rule this editor does not know shows no choice and, unless the
    // user picks one, is kept as it was.
    m_overlap->setCurrentIndex(e.Overlap <= OverlapReplace ? static_cast<int>(e.Overlap) : -1);
    m_runAsOwner->setChecked(e.RunAsOwner != 0);
    m_runAsOwner->setEnabled(!impersonate);
    QStringList environment;
    for (const std::u16string& variable : e.Environment()) {
        environment << FromU16(variable);
    }
    m_environment->setPlainText(environment.join(QLatin1Char('\n')));
    m_description->setPlainText(FromU16(e.Description()));
    m_timeZone->setText(FromU16(e.TimeZone()));
    m_atStartup->setChecked(e.AtStartup() != 0);
    // Called by hand because setChecked does not emit `clicked`; without it the lists of a startup
    // entry would stay enabled.
    OnAtStartupClicked();
    m_catchUp->setChecked(e.CatchUp() != 0);
    if (e.CatchUpHours() != 0) {
        m_catchUpHours->setText(QString::number(e.CatchUpHours()));
    }
    if (e.RandomDelay() != 0) {
        m_randomDelay->setText(QString::number(e.RandomDelay()));
    }
    m_mailOn->setCurrentIndex(MailIndexOf(e.MailOn()));
    m_name->setText(FromU16(e.Name()));
}

// Used by both Validate and WriteRecord, so what was checked is what gets stored. Blank lines are
// dropped, but the others are not trimmed: a blank at the end belongs to the value, and one at the
// start makes the name fail Validate.
QStringList CEntryDialog::EnvironmentLines() const {
    QStringList lines;
    for (const QString& line : m_environment->toPlainText().split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty()) {
            lines << line;
        }
    }
    return lines;
}

// The texts stay in the boxes while these are disabled, so ticking again brings them back.
void CEntryDialog::OnImpersonateClicked() {
    bool ticked = m_impersonate->isChecked();
    for (QLineEdit* edit : {m_userName, m_domain, m_password}) {
        edit->setEnabled(ticked);
    }
    // A logon of its own decides whom the task runs as.
    m_runAsOwner->setEnabled(!ticked);
}

void CEntryDialog::OnOk() {
    if (!Validate() || !AcceptNeverRuns()) {
        return;
    }
    // Asked last, after a question that may have waited long for its answer, so that the result is
    // fresh when the record is written. A change found here closes the dialog with the record
    // untouched and the user's input dropped.
    if (m_changeCheck) {
        const std::u16string changed = m_changeCheck();
        if (!changed.empty()) {
            platform::ShowMessage(changed, u"kelvedit", platform::MessageIcon::Exclamation,
                                  platform::MessageButtons::Ok, this);
            done(IdChangedElsewhere);
            return;
        }
    }
    WriteRecord();
    accept();
}

// Copies the fields that the calculation of the next starts needs, and replaces the five masks
// completely. The preview and AcceptNeverRuns both use it, so they judge the same schedule. It
// also runs while the user types, so the zone may still be half a name.
void CEntryDialog::ReadSchedule(CCronEntry& schedule) const {
    ReadMaskSelection(m_daysOfMonth, schedule.DOM, sizeof(schedule.DOM));
    ReadMaskSelection(m_daysOfWeek, schedule.DOW, sizeof(schedule.DOW));
    ReadMaskSelection(m_hours, schedule.Hour, sizeof(schedule.Hour));
    ReadMaskSelection(m_minutes, schedule.Minute, sizeof(schedule.Minute));
    ReadMaskSelection(m_months, schedule.Month, sizeof(schedule.Month));
    schedule.SetTimeZone(ToU16(m_timeZone->text().trimmed()));
    schedule.SetAtStartup(m_atStartup->isChecked() ? 1 : 0);
    schedule.SetRandomDelay(m_randomDelay->text().toUInt());
}

// True when the entry may be saved: it runs at startup, has at least one start ahead, or the user
// answered Yes. One start is enough to know, hence the count of 1. A split partner is not
// considered, only this entry.
bool CEntryDialog::AcceptNeverRuns() {
    CCronEntry schedule;
    ReadSchedule(schedule);
    const TargetClock clock = CurrentTargetClock();
    if (schedule.AtStartup() != 0 ||
        !NextEntryStarts(schedule, clock.now(), 1, clock.zone).empty()) {
        return true;
    }
    // 31 February: every list has a choice, and still no day is one.
    platform::MessageRequest question;
    question.text = u"This entry will never run. Save it anyway?";
    question.caption = u"kelvedit";
    question.icon = platform::MessageIcon::Question;
    question.buttons = platform::MessageButtons::YesNo;
    // No is the default, so a hasty Enter goes back to the dialog.
    question.secondButtonIsDefault = true;
    question.owner = this;
    return platform::ShowMessage(question) == platform::MessageAnswer::Yes;
}

// Stops at the first fault, tells the user, and puts the focus on the field to correct; true only
// when nothing was found. It changes no record.
bool CEntryDialog::Validate() {
    struct Check {
        bool failed;
        const char16_t* text;
        QWidget* focus;
    };
    bool impersonate = m_impersonate->isChecked();
    const Check checks[] = {
        {impersonate && m_userName->text().isEmpty(), u"You must enter an account name!",
         m_userName},
        {impersonate && m_domain->text().isEmpty(), u"You must enter an domain or server name!",
         m_domain},
        {m_command->text().isEmpty(), u"You must enter a command string!", m_command},
        {!HasSelection(m_months), u"You must select at least one 'month'!", m_months},
        {!HasSelection(m_daysOfMonth), u"You must select at least one 'day-of-month'!",
         m_daysOfMonth},
        {!HasSelection(m_daysOfWeek), u"You must select at least one 'day-of-week'!", m_daysOfWeek},
        {!HasSelection(m_hours), u"You must select at least one 'hour'!", m_hours},
        {!HasSelection(m_minutes), u"You must select at least one 'minute'!", m_minutes},
    };
    // The order of the table is the order of the complaints: with both the command and the months
    // empty, only the command is named. All the fields in it stand on the first page.
    for (const Check& check : checks) {
        if (check.failed) {
            platform::ShowMessage(check.text, u"kelvedit", platform::MessageIcon::Exclamation,
                                  platform::MessageButtons::Ok, this);
            // The page comes first, because a control on a hidden page cannot take the focus.
            m_tabs->setCurrentIndex(0);
            check.focus->setFocus();
            return false;
        }
    }
    // Receives the place of the fault in the command, where the cursor is then put.
    size_t at = 0;
    const std::string fault = CommandFault(ToU16(m_command->text()), at);
    if (!fault.empty()) {
        platform::ShowMessage(u"This command cannot be stored: " + platform::FromUtf8(fault) + u".",
                              u"kelvedit", platform::MessageIcon::Exclamation,
                              platform::MessageButtons::Ok, this);
        m_tabs->setCurrentIndex(0);
        m_command->setFocus();
        m_command->setCursorPosition(static_cast<int>(at));
        return false;
    }
    // A variable the task could not be given is refused before anything
    // is written, with the line that is wrong.
    static const QRegularExpression variable(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*=.*$"));
    // An empty zone means the computer's own and is not looked up.
    const QString zone = m_timeZone->text().trimmed();
    const Check rules[] = {
        {!zone.isEmpty() && !NamedZone(ToU16(zone)),
         u"This computer's time-zone database does not know that zone.", m_timeZone},
        {m_catchUpHours->text().toUInt() > 744, u"Missed runs count within 744 hours at most.",
         m_catchUpHours},
        {m_randomDelay->text().toUInt() > 3600, u"The random delay is 3600 seconds at most.",
         m_randomDelay},
    };
    // One page number serves the whole table because its three fields stand on the Schedule page;
    // a rule for a field elsewhere needs a loop of its own.
    for (const Check& check : rules) {
        if (check.failed) {
            platform::ShowMessage(check.text, u"kelvedit", platform::MessageIcon::Exclamation,
                                  platform::MessageButtons::Ok, this);
            m_tabs->setCurrentIndex(2);
            check.focus->setFocus();
            return false;
        }
    }
    for (const QString& line : EnvironmentLines()) {
        // Only the name is judged: "PATH=/bin" and "A=" pass, while "2X=1" and "MY VAR=1" are
        // refused.
        if (!variable.match(line).hasMatch()) {
            platform::ShowMessage(u"Each line of the environment must read NAME=value, the name "
                                  u"of letters, digits and '_':\n\n" +
                                      line.toStdU16String(),
                                  u"kelvedit", platform::MessageIcon::Exclamation,
                                  platform::MessageButtons::Ok, this);
            m_tabs->setCurrentIndex(1);
            m_environment->setFocus();
            return false;
        }
    }
    // Trimmed just as WriteRecord does it. An empty name is allowed and skips both tests below.
    const std::u16string name = ToU16(m_name->text().trimmed());
    std::u16string nameFault;
    if (!name.empty() && !IsEntryName(name)) {
        nameFault = u"A name is 1 to 64 letters, digits and the signs - _ . (no blanks).";
    }
    // Runs only for a well-formed name and keeps the first clash, so at most one message appears.
    for (const std::u16string& taken : m_takenNames) {
        if (nameFault.empty() && !name.empty() && SameEntryName(taken, name)) {
            nameFault = u"Another entry of this account is named " + taken +
                        u": names must differ in more than letter case.";
        }
    }
    if (!nameFault.empty()) {
        platform::ShowMessage(nameFault, u"kelvedit", platform::MessageIcon::Exclamation,
                              platform::MessageButtons::Ok, this);
        m_tabs->setCurrentIndex(1);
        m_name->setFocus();
        return false;
    }
    return true;
}

// Overwrites the record from the controls. It needs a record and checks nothing itself, so it may
// run only after Validate.
void CEntryDialog::WriteRecord() {
    CCronEntry& e = *m_entry;
    ReadMaskSelection(m_daysOfMonth, e.DOM, sizeof(e.DOM));
    ReadMaskSelection(m_daysOfWeek, e.DOW, sizeof(e.DOW));
    ReadMaskSelection(m_hours, e.Hour, sizeof(e.Hour));
    ReadMaskSelection(m_minutes, e.Minute, sizeof(e.Minute));
    ReadMaskSelection(m_months, e.Month, sizeof(e.Month));
    e.CmdString = ToU16(m_command->text());
    e.UserName = ToU16(m_userName->text());
    e.Domain = ToU16(m_domain->text());
    // A stored password stays as it is unless the user typed into the box.
    if (!m_passwordPlaceholder || m_password->isModified()) {
        // What comes from the box is plain text, so the sealed mark has to go with it. A box typed
        // into and emptied again counts as modified and stores an empty password.
        e.Password = ToU16(m_password->text());
        e.PasswordSealed = 0;
    }
    e.Impersonate = m_impersonate->isChecked() ? 1 : 0;
    e.Interact = m_interact->isChecked() ? 1 : 0;
    for (uint32_t i = 0; i < 4; ++i) {
        if (m_priority[i]->isChecked()) {
            e.Priority = i;
        }
    }
    e.TimeLimit = m_timeLimit->text().toUInt();
    // An index of -1 stands for a rule the box could not show; casting it would store a wrong
    // rule.
    if (m_overlap->currentIndex() >= 0) {
        e.Overlap = static_cast<uint8_t>(m_overlap->currentIndex());
    }
    // Stored even while Impersonate has the box disabled, so the tick is still there when
    // Impersonate is turned off later.
    e.RunAsOwner = m_runAsOwner->isChecked() ? 1 : 0;
    std::vector<std::u16string> environment;
    for (const QString& line : EnvironmentLines()) {
        environment.push_back(ToU16(line));
    }
    e.SetEnvironment(std::move(environment));
    e.SetDescription(ToU16(m_description->toPlainText()));
    e.SetTimeZone(ToU16(m_timeZone->text().trimmed()));
    e.SetAtStartup(m_atStartup->isChecked() ? 1 : 0);
    e.SetCatchUp(m_catchUp->isChecked() ? 1 : 0);
    // The hours are kept only together with the catch-up itself: 48 typed with the box unticked is
    // stored as 0.
    e.SetCatchUpHours(m_catchUp->isChecked() ? m_catchUpHours->text().toUInt() : 0);
    e.SetRandomDelay(m_randomDelay->text().toUInt());
    // Items 0 to 3 are stored as they are; the last item, or no choice at all, becomes NoMailRule.
    const int mail = m_mailOn->currentIndex();
    e.SetMailOn(mail >= MailOnOutput && mail <= MailNever ? static_cast<uint8_t>(mail)
                                                           : NoMailRule);
    e.SetName(ToU16(m_name->text().trimmed()));
}

// Works out the preview afresh after each change of the lists, the zone, the delay or the startup
// box.
void CEntryDialog::UpdateNextRuns() {
    // The schedule as the lists stand now, in a record of its own: the
    // dialog's record changes only on OK.
    CCronEntry schedule;
    ReadSchedule(schedule);
    const TargetClock clock = CurrentTargetClock();
    std::vector<const CCronEntry*> entries = {&schedule};
    // The partner enters as its record stands, this entry as the controls stand, so the list shows
    // the starts of the whole crontab line.
    if (m_partner != nullptr) {
        entries.push_back(m_partner);
    }
    m_nextRuns->setText(NextRunsText(entries, clock, ShownStarts, QStringLiteral("\n")));
    m_nextRuns->setToolTip(clock.note);
}
