#pragma once

#include "platform/root/Root.h"
#include "platform/ui/MessageBox.h"
#include "store/ServiceKeys.h"
#include "store/tests/support/ComputerFixture.h"

#include <cstdint>
#include <string>
#include <vector>

// A small computer of its own for each test (see ComputerFixture), and a
// recorder that answers every message box.
class StoreFixture : public ComputerFixture {
protected:
    static constexpr char16_t LocalName[] = u"STORETEST";
    // Not in any network map, so it cannot be reached.
    static constexpr char16_t FarComputer[] = u"FARAWAY";

    StoreFixture() : ComputerFixture("store-test", LocalName) {}

    void SetBinary(const std::u16string& path, const std::u16string& name,
                   const std::vector<uint8_t>& data) const;
    void DeleteValue(const std::u16string& path, const std::u16string& name) const;
    void DeleteTree(const std::u16string& path) const;

    // The texts of the boxes shown so far, then forgets them.
    std::vector<std::u16string> TakeMessages();

    platform::MessageRecorder m_messages;
};

extern const char16_t InvalidRegistryText[];
