#pragma once

#include <QDialog>

#include <cstdint>

class CCronEntry;
class QCheckBox;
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

    explicit CEntryDialog(QWidget* parent = nullptr);

    // Shows `entry` (mode 2: from the record; otherwise defaults) and runs
    // the dialog modally. Returns IdOk or IdCancel.
    int EditEntry(CCronEntry* entry, int mode);

    // Stores the record and the mode and sets the controls up as on
    // opening, without running the dialog; EditEntry starts with it.
    void Prepare(CCronEntry* entry, int mode);

    // Control `id` of the template, for the tests and the screenshots.
    QWidget* Control(int id) const;

private:
    void OnInitDialog();
    void CreateControls();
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

    CCronEntry* m_entry = nullptr;
    int m_mode = 0;
    bool m_passwordPlaceholder = false; // the box holds a stand-in, not the password

    QCheckBox* m_impersonate;    // 1018
    QLineEdit* m_userName;       // 1019
    QLineEdit* m_domain;         // 1020
    QLineEdit* m_password;       // 1021
    QRadioButton* m_priority[4]; // 1022 to 1025
    QCheckBox* m_interact;       // 1026
    QLineEdit* m_command;        // 1000
    QListWidget* m_minutes;      // 1001
    QListWidget* m_hours;        // 1002
    QListWidget* m_daysOfMonth;  // 1003
    QListWidget* m_months;       // 1004
    QListWidget* m_daysOfWeek;   // 1005
    QLineEdit* m_timeLimit;      // 1027, minutes; empty for none
    QComboBox* m_overlap;        // 1028, item k = OverlapRule k
    QLabel* m_nextRuns;          // 1029
    QCheckBox* m_runAsOwner;     // 1030, RunAsOwner; off while Impersonate is ticked
};
