// The registry's text export format: what an export writes, an import gives
// back byte for byte (every value type, the default value, names with
// quotes, backslashes and text outside ASCII, deletions); a file that is not
// of the format is refused with its line and column; a set of changes is
// applied whole or not at all.
#include "platform/tests/core/TempRoot.h"
#include "platform/tests/support/BulkReadReference.h"

#include "platform/common/Text.h"
#include "platform/registry/RegFile.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Copies the characters unconverted, so a byte order mark written in the text reaches the parser
// as it stands.
std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> Utf16File(const std::u16string& text) {
    return EncodeRegFile(text, false);
}

// Values for both round trips, through the text alone and through the registry. Several don't fit
// their type: a dword of three bytes, strings without a terminator, with zeros inside or with half
// a code unit at the end. Their exact bytes must survive all the same, so a writer can't use the
// plain quoted or dword form for them.
std::vector<RegValue> EveryKindOfValue() {
    std::vector<uint8_t> longBinary(300);
    for (size_t i = 0; i < longBinary.size(); ++i) {
        // The cast keeps the low eight bits, so index 37 gives 259 - 256 = 3. As 7 is odd, the
        // first 256 entries hold each byte value once.
        longBinary[i] = static_cast<uint8_t>(i * 7);
    }
    return {
        {u"", ValueType::String, EncodeRegString(u"the default")},
        {u"Text", ValueType::String, EncodeRegString(u"a \"quoted\" \\ text, sch\u00f6n \u6771")},
        {u"Empty", ValueType::String, EncodeRegString(u"")},
        {u"Expand", ValueType::ExpandString, EncodeRegString(u"%SystemRoot%\\x")},
        {u"Dword", ValueType::Dword, {0x0a, 0, 0, 0x80}},
        {u"Short dword", ValueType::Dword, {1, 2, 3}},
        {u"Binary", ValueType::Binary, longBinary},
        {u"No bytes", ValueType::Binary, {}},
        {u"None", ValueType::None, {1, 2}},
        {u"Unterminated", ValueType::String, {0x41, 0}},
        {u"Zero inside", ValueType::String, {0x41, 0, 0, 0, 0x42, 0, 0, 0}},
        {u"Odd length", ValueType::String, {0x41, 0, 0}},
        {u"Line\tbreak", ValueType::String, EncodeRegString(u"one\r\ntwo")},
        {u"q\"u\\o\u00e9te", ValueType::Dword, {1, 0, 0, 0}},
    };
}

TEST(RegFileTest, AnExportReadsBackAsWritten) {
    // The last key has an empty path, which stands for the hive itself, and the one before it has
    // no values; both must still come back as sections.
    const std::vector<RegFileKey> keys = {
        {u"SOFTWARE\\Round", EveryKindOfValue()},
        {u"SOFTWARE\\Round\\Sub key \u00c4", {{u"x", ValueType::Dword, {7, 0, 0, 0}}}},
        {u"SOFTWARE\\Round\\Empty", {}},
        {u"", {{u"AtTheHive", ValueType::Binary, {9}}}},
    };
    std::u16string text;
    std::string why;
    ASSERT_TRUE(FormatRegFile(keys, text, why)) << why;
    // The same text goes through both encodings, so a difference between the two passes comes from
    // encoding or decoding and not from formatting.
    for (bool utf8 : {false, true}) {
        std::vector<RegSectionEdit> sections;
        RegFileError error;
        ASSERT_TRUE(ParseRegFile(EncodeRegFile(text, utf8), sections, error))
            << error.line << ":" << error.column << " " << error.what;
        // A fatal check, because the loop below indexes both lists by the same number. Comparing
        // by position also demands that keys and values keep their order.
        ASSERT_EQ(sections.size(), keys.size());
        for (size_t k = 0; k < keys.size(); ++k) {
            EXPECT_EQ(sections[k].path, keys[k].path);
            EXPECT_FALSE(sections[k].remove);
            ASSERT_EQ(sections[k].values.size(), keys[k].values.size());
            for (size_t v = 0; v < keys[k].values.size(); ++v) {
                const RegSectionEdit::Value& got = sections[k].values[v];
                const RegValue& want = keys[k].values[v];
                EXPECT_EQ(got.name, want.name);
                EXPECT_EQ(got.type, want.type) << ToUtf8(want.name);
                EXPECT_EQ(got.data, want.data) << ToUtf8(want.name);
                EXPECT_FALSE(got.remove);
            }
        }
    }
}

TEST(RegFileTest, TheFormatsOwnFormsAreWritten) {
    std::u16string text;
    std::string why;
    ASSERT_TRUE(
        FormatRegFile({{u"S",
                        {{u"", ValueType::String, EncodeRegString(u"d")},
                         {u"a\"b", ValueType::Dword, {0x0a, 0, 0, 0}},
                         {u"e", ValueType::ExpandString, EncodeRegString(u"%x%")},
                         {u"h", ValueType::Binary, {0, 0xff}},
                         {u"m", ValueType::MultiString, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}}}}},
                      text, why));
    EXPECT_EQ(text, u"Windows Registry Editor Version 5.00\r\n\r\n"
                    u"[HKEY_LOCAL_MACHINE\\S]\r\n"
                    u"@=\"d\"\r\n"
                    u"\"a\\\"b\"=dword:0000000a\r\n"
                    u"\"e\"=hex(2):25,00,78,00,25,00,00,00\r\n"
                    u"\"h\"=hex:00,ff\r\n"
                    u"\"m\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n\r\n");
    const std::vector<uint8_t> utf16 = EncodeRegFile(u"W", false);
    EXPECT_EQ(utf16, (std::vector<uint8_t>{0xFF, 0xFE, 'W', 0}));
    EXPECT_FALSE(FormatRegFile({{u"S", {{u"a\nb", ValueType::Dword, {1, 0, 0, 0}}}}}, text, why));
}

TEST(RegFileTest, AListOfTextsIsReadByItsTypeNumber) {
    const std::string file = "Windows Registry Editor Version 5.00\r\n"
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\K]\r\n"
                             "\"Env\"=hex(7):41,00,3d,00,31,00,00,00,00,00\r\n";
    std::vector<RegSectionEdit> sections;
    RegFileError error;
    ASSERT_TRUE(ParseRegFile(Bytes(file), sections, error)) << error.what;
    ASSERT_EQ(sections.size(), 1u);
    ASSERT_EQ(sections[0].values.size(), 1u);
    EXPECT_EQ(sections[0].values[0].type, ValueType::MultiString);
    EXPECT_EQ(
        DecodeRegMultiString(sections[0].values[0].data.data(), sections[0].values[0].data.size()),
        std::vector<std::u16string>{u"A=1"});
}

TEST(RegFileTest, DeletionsAndContinuedListsAreRead) {
    // The W after the byte order mark is no hex digit, so it ends the last escape; a letter from A
    // to F there would be taken into it. The text also tries a hive name in lower case, blanks
    // around separators and a list continued on an indented line.
    const std::string file = "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
                             "; a comment\r\n"
                             "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Gone]\r\n"
                             "\r\n"
                             "[hkey_local_machine\\SOFTWARE\\Kept]\r\n"
                             "\"old\"=-\r\n"
                             "\"list\"=hex:01,02,\\\r\n"
                             "  03 , 04\r\n"
                             "@ = dword:ffffffff\r\n";
    std::vector<RegSectionEdit> sections;
    RegFileError error;
    ASSERT_TRUE(ParseRegFile(Bytes(file), sections, error)) << error.what;
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_TRUE(sections[0].remove);
    EXPECT_EQ(sections[0].path, u"SOFTWARE\\Gone");
    ASSERT_EQ(sections[1].values.size(), 3u);
    // The deletion of a value is an entry of its own in the section, so it counts among the three.
    EXPECT_TRUE(sections[1].values[0].remove);
    EXPECT_EQ(sections[1].values[1].data, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(sections[1].values[2].name, u"");
    EXPECT_EQ(sections[1].values[2].data, (std::vector<uint8_t>{0xff, 0xff, 0xff, 0xff}));
}

TEST(RegFileTest, AFileOfAnotherFormIsRefusedWithItsPlace) {
    const std::u16string head = u"Windows Registry Editor Version 5.00\r\n";
    const std::u16string key = u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\K]\r\n";
    struct Case {
        std::u16string text;
        size_t line;
        size_t column;
    };
    const Case cases[] = {
        {u"REGEDIT4\r\n", 1, 1},
        {head + u"\"a\"=dword:1\r\n", 2, 1},
        {head + key + u"\"a\"=dword:123456789\r\n", 3, 19},
        {head + key + u"\"a\"=hex:0g\r\n", 3, 9},
        {head + key + u"\"a\"=hex:01,\r\n", 3, 12},
        {head + key + u"\"a\"=hex(6):00\r\n", 3, 9},
        {head + key + u"\"a\"=hex(z):00\r\n", 3, 9},
        {head + key + u"\"a\"=\"open\r\n", 3, 10},
        {head + key + u"\"a\"=\"x\" y\r\n", 3, 9},
        {head + key + u"\"a\\n\"=dword:1\r\n", 3, 3},
        {head + key + u"\"a\" dword:1\r\n", 3, 5},
        {head + key + u"\"a\"=qword:1\r\n", 3, 5},
        {head + key + u"\"a\"=hex:01,\\\r\n", 4, 1},
        {head + key + u"junk\r\n", 3, 1},
        {head + u"[HKEY_CURRENT_USER\\X]\r\n", 2, 2},
        {head + u"[HKEY_LOCAL_MACHINE\\A\\\\B]\r\n", 2, 23},
        {head + u"[HKEY_LOCAL_MACHINE\\A\r\n", 2, 22},
        {head + u"[-HKEY_LOCAL_MACHINE]\r\n", 2, 3},
        {head + u"[-HKEY_LOCAL_MACHINE\\A]\r\n\"a\"=dword:1\r\n", 3, 1},
    };
    for (const Case& c : cases) {
        std::vector<RegSectionEdit> sections;
        RegFileError error;
        EXPECT_FALSE(ParseRegFile(Utf16File(c.text), sections, error)) << ToUtf8(c.text);
        EXPECT_EQ(error.line, c.line) << ToUtf8(c.text) << ": " << error.what;
        EXPECT_EQ(error.column, c.column) << ToUtf8(c.text) << ": " << error.what;
        EXPECT_FALSE(error.what.empty());
        EXPECT_TRUE(sections.empty());
    }
}

class RegApplyTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Succeeded(RegistryKey::Connect(u"", m_hive))); }
    // A snapshot of the tree below SOFTWARE, taken before and after a change and compared whole.
    // The check inside is EXPECT because a fatal assertion can't be used in a function that
    // returns a value.
    std::vector<RegTreeKey> Software() {
        RegistryKey key;
        EXPECT_TRUE(Succeeded(m_hive.Open(u"SOFTWARE", key)));
        return TreeOneByOne(key, 100);
    }
    // Declared before the hive, so it exists when SetUp connects and is destroyed after the hive's
    // handle has been released.
    TempRoot m_root;
    RegistryKey m_hive;
};

TEST_F(RegApplyTest, AnImportedExportIsTheTreeAgain) {
    RegistryKey top;
    // Creating the deepest path makes the keys above it as well. The handle is then moved up to
    // Round, where the values are set.
    ASSERT_TRUE(Succeeded(m_hive.Create(u"SOFTWARE\\Round\\Deep\\er", u"", top)));
    ASSERT_TRUE(Succeeded(m_hive.Open(u"SOFTWARE\\Round", top)));
    for (const RegValue& value : EveryKindOfValue()) {
        ASSERT_TRUE(Succeeded(top.SetValue(value.name, value.type, value.data.data(),
                                           static_cast<uint32_t>(value.data.size()))));
    }
    // The scan gives paths relative to Round, so Round's own values are queried separately and
    // each path found gets the full prefix.
    std::vector<RegFileKey> keys = {{u"SOFTWARE\\Round", {}}};
    ASSERT_TRUE(Succeeded(top.QueryValues(keys[0].values)));
    std::vector<RegTreeKey> below;
    ASSERT_TRUE(Succeeded(top.ScanTree(100, below)));
    for (RegTreeKey& key : below) {
        keys.push_back({u"SOFTWARE\\Round\\" + key.path, key.values});
    }
    std::u16string text;
    std::string why;
    ASSERT_TRUE(FormatRegFile(keys, text, why));
    const std::vector<RegTreeKey> before = Software();
    // Without this deletion the comparison at the end would hold even if the import did nothing.
    ASSERT_TRUE(Succeeded(m_hive.DeleteTree(u"SOFTWARE\\Round")));
    std::vector<RegSectionEdit> sections;
    RegFileError error;
    ASSERT_TRUE(ParseRegFile(EncodeRegFile(text, false), sections, error));
    ASSERT_TRUE(Succeeded(m_hive.Apply(sections)));
    EXPECT_EQ(Software(), before);
}

TEST_F(RegApplyTest, DeletionsTakeEffectAndMissingOnesAreNoFault) {
    RegistryKey key;
    ASSERT_TRUE(Succeeded(m_hive.Create(u"SOFTWARE\\Gone\\Below", u"", key)));
    ASSERT_TRUE(Succeeded(m_hive.Create(u"SOFTWARE\\Kept", u"", key)));
    ASSERT_TRUE(Succeeded(key.SetDword(u"old", 1)));
    ASSERT_TRUE(Succeeded(key.SetDword(u"stays", 2)));
    std::vector<RegSectionEdit> sections(3);
    // The key was created as Gone and has a subkey, so this covers both a match in another case
    // and the removal of a whole branch.
    sections[0] = {u"SOFTWARE\\GONE", true, {}};
    sections[1] = {u"SOFTWARE\\Never there", true, {}};
    sections[2].path = u"SOFTWARE\\Kept";
    // OLD must remove the value stored as old, and absent names nothing; neither may make the set
    // fail or touch the value that stays.
    sections[2].values = {{u"OLD", true, ValueType::None, {}},
                          {u"absent", true, ValueType::None, {}}};
    ASSERT_TRUE(Succeeded(m_hive.Apply(sections)));
    EXPECT_EQ(m_hive.Open(u"SOFTWARE\\Gone", key), Status::NotFound);
    ASSERT_TRUE(Succeeded(m_hive.Open(u"SOFTWARE\\Kept", key)));
    std::vector<RegValue> values;
    ASSERT_TRUE(Succeeded(key.QueryValues(values)));
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, u"stays");
}

TEST_F(RegApplyTest, AFailingSectionLeavesEverythingAsItWas) {
    const std::vector<RegTreeKey> before = Software();
    // The first two sections are valid and drastic: one adds a key, the next deletes all of
    // SOFTWARE. The third has an empty part in its path and makes the set fail. The test holds
    // whether paths are checked beforehand or the changes are rolled back.
    std::vector<RegSectionEdit> sections(3);
    sections[0].path = u"SOFTWARE\\New";
    sections[0].values = {{u"v", false, ValueType::Dword, {1, 0, 0, 0}}};
    sections[1] = {u"SOFTWARE", true, {}};
    sections[2].path = u"SOFTWARE\\Bad\\\\Path";
    EXPECT_EQ(m_hive.Apply(sections), Status::InvalidParameter);
    EXPECT_EQ(Software(), before);
    RegistryKey key;
    EXPECT_TRUE(Succeeded(m_hive.Open(u"SOFTWARE", key)));
}

} // namespace
