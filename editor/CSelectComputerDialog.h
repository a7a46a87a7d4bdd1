#pragma once

#include <QDialog>

#include <memory>
#include <string>

class BrowseSession;
class NetworkBrowser;
class NetworkTreeFiller;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

// The dialog in which the user names the computer the editor is to work on,
// template 136: a Computer box and a tree of the network that a thread of
// its own fills while the dialog is already usable. OK is accepted only when
// the registry of the named computer can be reached.
class CSelectComputerDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int IdOk = 1;
    static constexpr int IdCancel = 2;

    // `network` is what the tree is filled from; the browsing thread shares
    // it and may outlive the dialog.
    explicit CSelectComputerDialog(std::shared_ptr<NetworkBrowser> network,
                                   QWidget* parent = nullptr);
    ~CSelectComputerDialog() override;

    // Runs the dialog modally. On IdOk `result` holds the computer name
    // without leading backslashes; on IdCancel it is untouched.
    int SelectComputer(std::u16string* result);

    // Stores the result pointer and initialises the dialog as on opening
    // (which starts the browsing), without running it; SelectComputer
    // starts with it.
    void Prepare(std::u16string* result);

    // Control `id` of the template, for the tests and the screenshots.
    QWidget* Control(int id) const;
    QTreeWidget* Tree() const { return m_tree; }

    // Cancel, the Escape key and the close box.
    void reject() override;

signals:
    // The browsing thread's walk has ended and the tree is drawn again.
    void BrowseFinished();

private:
    void CreateControls();
    void OnInitDialog();
    void OnSelChangedTree(QTreeWidgetItem* current);
    void OnOk();
    void StopBrowsing();

    std::u16string* m_result = nullptr; // the caller's, written only on a successful OK
    std::shared_ptr<NetworkBrowser> m_network;
    std::shared_ptr<BrowseSession> m_browse; // the running walk, or none
    NetworkTreeFiller* m_filler = nullptr;   // the tree's, carries out the walk's changes
    QLineEdit* m_computer;                   // 1015
    QTreeWidget* m_tree;                     // 1016
};
