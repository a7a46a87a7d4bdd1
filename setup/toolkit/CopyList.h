#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CopyProgressDialog;

// Results of CopyList::CopyAll and GrcCopyFilesInCopyList.
constexpr int grcOkay = 0;
constexpr int grcNotOkay = 1; // a file could not be copied and the user gave up
constexpr int grcUserQuit = 48;

// The files setup is to copy, each from a Windows path of the source folder
// to one of the destination folder, and their copy.
class CopyList {
public:
    struct Item {
        std::string source; // Windows paths, 8-bit
        std::string destination;
    };

    void Reset() { m_items.clear(); }
    void Add(Item item) { m_items.push_back(std::move(item)); }
    const std::vector<Item>& Items() const { return m_items; }

    // Copies every file, creating missing folders, and reports the progress.
    // A failed file is offered again (retry) or ends the copy (grcNotOkay);
    // the user's quit ends it with grcUserQuit. Each file is written beside
    // its destination and renamed over it when complete, so a destination is
    // never left half written and a running program keeps its file. A file
    // that is its own destination is left as it is. On grcNotOkay `failure`
    // says which file could not be copied and why.
    int CopyAll(CopyProgressDialog& progress, std::string& failure) const;

private:
    enum class Outcome { Copied, Failed, Quit };
    Outcome CopyOne(const Item& item, CopyProgressDialog& progress, uint64_t& copied,
                    uint64_t total, std::string& reason) const;

    std::vector<Item> m_items;
};
