#pragma once

#include "platform/module/Module.h"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

// The dialogs setup has shown and not yet removed, the most recent last.
// Each keeps the library that made it loaded for as long as it lives.
class DialogStack {
public:
    struct Entry {
        platform::Module library; // declared first, so it outlives the dialog
        std::string libraryName;  // as the script named it; empty for the toolkit's own
        int templateNumber = 0;
        std::unique_ptr<QWidget> dialog; // on screen, inert unless running
    };

    ~DialogStack() { Kill(-1); }

    // The top dialog when it is this template of this library, else null.
    QWidget* Top(const std::string& libraryName, int templateNumber) const;
    void Push(Entry entry);
    // Removes the `count` most recent (all for -1); fewer when fewer exist.
    void Kill(int count);
    size_t Size() const { return m_entries.size(); }

private:
    std::vector<Entry> m_entries;
};
