#pragma once

#include <QDialog>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CCronEntry;
class DialogUnits;
class QCheckBox;
class QPlainTextEdit;
class QTabWidget;
class QDialogButtonBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

// The dialog in which one cron entry is created or edited, template 130. It
// works on the record it is given: OK writes every field it shows back into
// the record, Cancel leaves the record as it was.
//
// A password that the record holds in its stored (sealed) form is never put
// into the password box: the box shows a placeholder, and the record's
// password changes only when the user types a new one.
class CEntryDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int ModeNew = 1;
    static constexpr int ModeEdit = 2;
    static constexpr int IdOk = 1;
    static constexpr int IdCancel = 2;
    // OK found the entry changed or removed elsewhere: nothing was written.
    static constexpr int IdChangedElsewhere = 3;

    explicit CEntryDialog(QWidget* parent = nullptr);

    // Shows `entry` (mode 2: from the record; otherwise defaults) and runs
    // the dialog modally. Returns IdOk or IdCancel.
    int EditEntry(CCronEntry* entry, int mode);

    // Stores the record and the mode and sets the controls up as on
    // opening, without running the dialog; EditEntry starts with it.
    void Prepare(CCronEntry* entry, int mode);

    // Control `id` of the template, for the tests and the screenshots.
    QWidget* Control(int id) const;

    // The account the entry belongs to: a new entry of root runs as the
    // service, one of any other account as that account.
    void SetAccount(const std::u16string& account);
    // The names of the account's other entries: the entry's name must
    // differ from each of them in more than letter case.
    void SetTakenNames(std::vector<std::u16string> names);
    // The entry is one half of a split crontab line; `partner` is the other
    // half. The dialog says so and its next runs are the whole line's.
    void SetSplitPartner(const CCronEntry& partner);
    // Asked at OK, after the checks: an empty text lets the dialog write
    // the record; any other text is shown and the dialog ends with
    // IdChangedElsewhere, the record untouched.
    void SetChangeCheck(std::function<std::u16string()> check);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnInitDialog();
    void CreateControls();
    void CreateMorePage(const DialogUnits& du);
    // The third page, "Schedule": zone, at startup, catch-up, random delay.
    void CreateSchedulePage(const DialogUnits& du);
    void OnAtStartupClicked();
    // The dialog's schedule as the controls stand now.
    void ReadSchedule(CCronEntry& schedule) const;
    // The environment's lines that hold something.
    QStringList EnvironmentLines() const;
    void ResetControls();
    void FillLists();
    void LoadFromRecord();
    void SetDefaults();
    void OnImpersonateClicked();
    void OnOk();
    bool Validate();
    void WriteRecord();
    // The next starts of the schedule the lists show, on the target's clock.
    void UpdateNextRuns();
    // Each list shows its first selected item at the top.
    void ScrollToSelections();
    // True when the schedule the lists show has a start, or the user wants
    // it saved all the same.
    bool AcceptNeverRuns();

    CCronEntry* m_entry = nullptr;
    int m_mode = 0;
    bool m_passwordPlaceholder = false; // the box holds a stand-in, not the password

    QCheckBox* m_impersonate;              // 1018
    QLineEdit* m_userName;                 // 1019
    QLineEdit* m_domain;                   // 1020
    QLineEdit* m_password;                 // 1021
    QRadioButton* m_priority[4];           // 1022 to 1025
    QCheckBox* m_interact;                 // 1026
    QLineEdit* m_command;                  // 1000
    QListWidget* m_minutes;                // 1001
    QListWidget* m_hours;                  // 1002
    QListWidget* m_daysOfMonth;            // 1003
    QListWidget* m_months;                 // 1004
    QListWidget* m_daysOfWeek;             // 1005
    QLineEdit* m_timeLimit;                // 1027, minutes; empty for none
    QComboBox* m_overlap;                  // 1028, item k = OverlapRule k
    QLabel* m_nextRuns;                    // 1029, one start a line
    QLabel* m_splitNote;                   // 1030, shown for half of a split line
    QCheckBox* m_runAsOwner;               // 1031, on "More"
    QPlainTextEdit* m_environment;         // 1032, NAME=value a line
    QPlainTextEdit* m_description;         // 1033
    QLineEdit* m_timeZone;                 // 1040, on "Schedule"; empty: the computer's
    QCheckBox* m_atStartup;                // 1041, the five lists unused while ticked
    QCheckBox* m_catchUp;                  // 1042
    QLineEdit* m_catchUpHours;             // 1043, empty: the default
    QLineEdit* m_randomDelay;              // 1044, seconds; empty for none
    QComboBox* m_mailOn;                   // 1034, item k = MailRule k, then none
    QLineEdit* m_name;                     // 1035, the entry's Name; empty for none
    std::vector<std::u16string> m_takenNames;
    QTabWidget* m_tabs;                    // "Entry" (the template), "More", "Schedule"
    QDialogButtonBox* m_buttons;           // OK (1) and Cancel (2), at the bottom right
    std::u16string m_account;              // the entry's account, when the caller said
    const CCronEntry* m_partner = nullptr; // the other half of a split line, or none
    std::function<std::u16string()> m_changeCheck;
};
