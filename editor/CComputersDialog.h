#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class BackgroundCall;
class QComboBox;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

// View > Computers...: the computers of the network map (all, or one
// workgroup's), each with the state of its service, its number of entries
// and its last failed run. The window stays usable while the rows fill:
// the computers are read one after the other in the background, each call
// bounded as the window's own calls are, so a computer that does not answer
// costs its row a few seconds and the others nothing. F5 reads them again;
// a double click opens the computer in the main window.
class CComputersDialog : public QDialog {
    Q_OBJECT
public:
    enum Column { ColumnComputer, ColumnGroup, ColumnService, ColumnEntries, ColumnLastFailure };

    // What is read of one computer.
    struct Status {
        QString service;     // the status text, "RUNNING"
        QString entries;     // "120", or "-" when the registry could not be read
        QString lastFailure; // "Tue 5 Jan 2027 03:00, entry 3 of alice: exit status 1", or ""
    };
    // Reads one computer; runs on a thread of its own.
    using Reader = std::function<Status(const std::u16string& computer)>;

    // `reader` empty: the service's state, the registry and the control pipe.
    explicit CComputersDialog(QWidget* parent = nullptr, Reader reader = {});
    ~CComputersDialog() override;

    // Lists the map's computers of the chosen group afresh and reads them.
    void Refresh();
    QTreeWidget* List() const { return m_list; }
    QComboBox* Group() const { return m_group; }
    // True while rows are still being read.
    bool Reading() const { return m_next < m_names.size(); }

    // The default reader's work for one computer.
    static Status ReadComputer(const std::u16string& computer);

signals:
    void OpenComputer(const QString& computer);
    // Every row has been read.
    void Filled();

private:
    void FillGroups();
    void ReadNext();
    void OnRowRead(uint64_t generation, size_t row, const Status& status);

    Reader m_reader;
    QComboBox* m_group;
    QTreeWidget* m_list;
    QLabel* m_progress;
    BackgroundCall* m_calls;
    std::vector<std::u16string> m_names; // the rows' computers, in order
    size_t m_next = 0;                   // the row read next
    uint64_t m_generation = 0;           // moves on with every Refresh
};
