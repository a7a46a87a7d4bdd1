#pragma once

#include "TabRunner.h"

#include "store/TabEntry.h"
#include "store/tests/support/ComputerFixture.h"

#include <string>
#include <vector>

// A computer of its own with the service's keys and password key, on which
// the tests run the real kelvantab.
class TabFixture : public ComputerFixture {
protected:
    static constexpr char16_t LocalName[] = u"TABTEST";

    TabFixture() : ComputerFixture("kvtab-test", LocalName) {}
    void SetUp() override;
    void TearDown() override;

    // Every key and value below the service key, as text: what "nothing
    // changed" compares.
    std::string Dump() const;
    // The account's record as the store loads it.
    std::unique_ptr<CTabEntry> Load(const std::string& account) const;
    // The account's entries, one sorted line each, without their numbers.
    std::string EntryTexts(const std::string& account) const;
    // Applies, in this process, a change of `account` on `computer` whose
    // third write the store refuses (a sealed password made for no key of
    // it) after two writes were made, with the deletes of entries 1 and 2
    // and an Allow change after them. ApplyChanges' result; the store's
    // messages in `messages`.
    static int ApplyRefusedHalfWay(const std::u16string& computer, const std::u16string& account,
                                   std::vector<std::u16string>& messages);
    // A file of the test's own folder with this text; its path.
    std::string File(const std::string& name, const std::string& text) const;

    std::string m_work;
};
