// ADVAPI32.DLL, loaded by name as setup loads it, over the test computer's
// registry.

#include "SetupFixture.h"

#include "platform/common/Text.h"
#include "platform/module/Module.h"

#include <cstdint>

namespace {

using RegHandle = void*;
using CloseKey = int32_t (*)(RegHandle);
using CreateKey = int32_t (*)(RegHandle, const char*, RegHandle*);
using DeleteKey = int32_t (*)(RegHandle, const char*);
using QueryValue = int32_t (*)(RegHandle, const char*, char*, int32_t*);
using SetValue = int32_t (*)(RegHandle, const char*, uint32_t, const char*, uint32_t);

// The predefined handle for HKEY_LOCAL_MACHINE. It needs no opening, so the tests can start from
// it.
const RegHandle kLocalMachine = reinterpret_cast<RegHandle>(uintptr_t{0x80000002});
// The Windows error codes that these functions return directly, so no separate last-error call is
// needed.
constexpr int32_t kSuccess = 0;
constexpr int32_t kFileNotFound = 2;
constexpr int32_t kAccessDenied = 5;
constexpr int32_t kInvalidHandle = 6;
constexpr int32_t kInvalidParameter = 87;
constexpr int32_t kMoreData = 234;
constexpr uint32_t kRegSz = 1;

class RegistryLibraryTest : public SetupFixture {
protected:
    void SetUp() override {
        // The root has to be in place first, because the library's calls work on that root's
        // registry.
        SetupFixture::SetUp();
        ASSERT_EQ(platform::Module::Load(u"advapi32.dll", m_library), platform::Status::Success);
        m_close = Get<CloseKey>("RegCloseKey");
        m_create = Get<CreateKey>("RegCreateKeyA");
        m_open = Get<CreateKey>("RegOpenKeyA");
        m_delete = Get<DeleteKey>("RegDeleteKeyA");
        m_query = Get<QueryValue>("RegQueryValueA");
        m_set = Get<SetValue>("RegSetValueA");
        // The tests call these pointers without a check of their own. A failed assertion in SetUp
        // keeps the test body from running, so a missing export shows as a failure and not as a
        // jump to null.
        ASSERT_TRUE(m_close && m_create && m_open && m_delete && m_query && m_set);
    }

    // The cast is not checked by anything: Function has to match the export's real parameters and
    // result. Open can share the CreateKey type because both calls take the same arguments.
    template <typename Function> Function Get(const char* name) {
        return reinterpret_cast<Function>(m_library.Procedure(name));
    }

    std::u16string DefaultValue(const std::u16string& path) {
        platform::RegistryKey hive;
        platform::RegistryKey key;
        platform::ValueType type;
        std::vector<uint8_t> data;
        if (!platform::Succeeded(platform::RegistryKey::Connect(u"", hive)) ||
            !platform::Succeeded(hive.Open(path, key)) ||
            !platform::Succeeded(key.QueryValue(u"", type, data)) ||
            type != platform::ValueType::String) {
            return u"<none>";
        }
        return platform::DecodeRegString(data.data(), static_cast<uint32_t>(data.size()));
    }

    platform::Module m_library;
    CloseKey m_close = nullptr;
    CreateKey m_create = nullptr;
    CreateKey m_open = nullptr;
    DeleteKey m_delete = nullptr;
    QueryValue m_query = nullptr;
    SetValue m_set = nullptr;
};

TEST_F(RegistryLibraryTest, KeysAreCreatedOpenedAndClosed) {
    RegHandle key = nullptr;
    ASSERT_EQ(m_create(kLocalMachine, "SOFTWARE\\Quendel\\Test", &key), kSuccess);
    EXPECT_TRUE(KeyExists(u"SOFTWARE\\Quendel\\Test"));
    RegHandle again = nullptr;
    // Key names ignore letter case, and each open hands out a new handle even for a key that is
    // already open.
    EXPECT_EQ(m_open(kLocalMachine, "software\\quendel\\TEST", &again), kSuccess);
    EXPECT_NE(again, key);
    RegHandle same = nullptr;
    // An empty subkey name opens the key itself once more, again under a handle that needs its own
    // close.
    EXPECT_EQ(m_open(key, "", &same), kSuccess);
    RegHandle missing = nullptr;
    EXPECT_EQ(m_open(key, "Missing", &missing), kFileNotFound);
    EXPECT_EQ(missing, nullptr);
    // This also shows that the three handles differ: if two were equal, the second would already
    // be closed and give 6 instead of 0.
    for (RegHandle handle : {key, again, same}) {
        EXPECT_EQ(m_close(handle), kSuccess);
        EXPECT_EQ(m_close(handle), kInvalidHandle);
    }
    // The predefined handle was not handed out by an open, yet closing it counts as success.
    EXPECT_EQ(m_close(kLocalMachine), kSuccess);
    EXPECT_EQ(m_open(reinterpret_cast<RegHandle>(uintptr_t{0x1234}), "", &missing), kInvalidHandle);
    EXPECT_EQ(m_create(kLocalMachine, "SOFTWARE\\x", nullptr), kInvalidParameter);
}

TEST_F(RegistryLibraryTest, DefaultValuesAreTextsInBothDirections) {
    RegHandle key = nullptr;
    ASSERT_EQ(m_create(kLocalMachine, "SOFTWARE\\Quendel", &key), kSuccess);
    // The size argument is ignored: the text's own length counts.
    ASSERT_EQ(m_set(key, "Greeting", kRegSz,
                    "Gr\xc3\xbc\xc3\x9f"
                    "e",
                    1),
              kSuccess);
    // The narrow text is UTF-8: C3 BC and C3 9F become the single UTF-16 units 00FC and 00DF. The
    // literal above is split because the e would otherwise be read as another hex digit of \x9f.
    EXPECT_EQ(DefaultValue(u"SOFTWARE\\Quendel\\Greeting"), u"Gr\u00fc\u00dfe");
    EXPECT_EQ(m_set(key, "Number", 4, "x", 2), kInvalidParameter);

    int32_t size = 0;
    // A null buffer asks only for the size. It is in bytes with the terminator: five characters,
    // two of them two bytes long, make 7, plus 1 is 8.
    EXPECT_EQ(m_query(key, "Greeting", nullptr, &size), kSuccess);
    EXPECT_EQ(size, 8);
    char small[4] = "abc";
    size = sizeof small;
    // Four bytes are too few for eight, so the call reports the size needed and leaves the buffer
    // as it was; nothing is cut to fit.
    EXPECT_EQ(m_query(key, "Greeting", small, &size), kMoreData);
    EXPECT_EQ(size, 8);
    EXPECT_STREQ(small, "abc");
    char buffer[16];
    size = sizeof buffer;
    EXPECT_EQ(m_query(key, "Greeting", buffer, &size), kSuccess);
    EXPECT_STREQ(buffer, "Gr\xc3\xbc\xc3\x9f"
                         "e");
    EXPECT_EQ(size, 8);
    // A key without a default value reads as the empty text.
    size = sizeof buffer;
    // The buffer still holds the greeting from the read before, so the empty text proves that a
    // terminator was written. The size of 1 is that terminator.
    EXPECT_EQ(m_query(kLocalMachine, "SOFTWARE\\Quendel", buffer, &size), kSuccess);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(size, 1);
    EXPECT_EQ(m_query(key, "Missing", buffer, &size), kFileNotFound);
    EXPECT_EQ(m_close(key), kSuccess);
}

TEST_F(RegistryLibraryTest, OnlyKeysWithoutSubkeysAreDeleted) {
    RegHandle key = nullptr;
    ASSERT_EQ(m_create(kLocalMachine, "SOFTWARE\\Quendel\\Inner", &key), kSuccess);
    EXPECT_EQ(m_close(key), kSuccess);
    // Inner is still below this key, so the deletion is refused as a whole. The next call finds
    // Inner untouched, and once it is gone the same deletion succeeds.
    EXPECT_EQ(m_delete(kLocalMachine, "SOFTWARE\\Quendel"), kAccessDenied);
    EXPECT_EQ(m_delete(kLocalMachine, "SOFTWARE\\Quendel\\Inner"), kSuccess);
    EXPECT_EQ(m_delete(kLocalMachine, "SOFTWARE\\Quendel\\Inner"), kFileNotFound);
    EXPECT_EQ(m_delete(kLocalMachine, "SOFTWARE\\Quendel"), kSuccess);
    EXPECT_FALSE(KeyExists(u"SOFTWARE\\Quendel"));
    // An empty name would mean the predefined key itself, which is refused.
    EXPECT_EQ(m_delete(kLocalMachine, ""), kInvalidParameter);
}

} // namespace
