#include "platform/eventlog/MessageTable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace platform;

// The test program carries a table of its own, so reading it from
// /proc/self/exe checks the section that the macro placed.
KV_DEFINE_MESSAGE_TABLE(kTestTable, {0x00000001, "first\r\n"}, {0xC0000002, "second %1 and %2\r\n"},
                        {0x40000003, ""});

namespace {

std::string HelperProgram() {
    return std::string(KV_BIN_DIR) + "/msgtable_demo";
}

std::vector<unsigned char> Blob(std::initializer_list<unsigned char> head,
                                const std::string& tail = "") {
    std::vector<unsigned char> b(head);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// Low byte first, whatever the host's byte order: 0xC0000002 becomes 02 00 00 C0.
void Put32(std::vector<unsigned char>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
}

// An eight-byte mark, then id, length and text for each entry, then a zero id and zero length as
// the end. Texts carry no closing zero, so {1, "abc"} gives 8 + 8 + 3 + 8 = 27 bytes. It encodes
// separately from the macro, so a change of layout has to be made here too.
std::vector<unsigned char> Table(const std::vector<std::pair<uint32_t, std::string>>& entries,
                                 bool terminated = true) {
    std::vector<unsigned char> b = Blob({'K', 'V', 'M', 'S', 'G', 'T', 'B', '1'});
    for (const auto& [id, text] : entries) {
        Put32(b, id);
        Put32(b, static_cast<uint32_t>(text.size()));
        b.insert(b.end(), text.begin(), text.end());
    }
    if (terminated) {
        Put32(b, 0);
        Put32(b, 0);
    }
    return b;
}

TEST(MessageTableBuilder, BlobHasTheDocumentedLayout) {
    const auto expected =
        Table({{0x00000001, "first\r\n"}, {0xC0000002, "second %1 and %2\r\n"}, {0x40000003, ""}});
    // The sizes must match first, because std::equal reads as many bytes from expected as
    // kTestTable has.
    ASSERT_EQ(kTestTable.size(), expected.size());
    EXPECT_TRUE(std::equal(kTestTable.begin(), kTestTable.end(), expected.begin()));
}

TEST(MessageTableReader, FindsTheTableInItsOwnProgram) {
    MessageTable table;
    ASSERT_EQ(MessageTable::Load("/proc/self/exe", table), Status::Success);
    std::u16string text;
    ASSERT_EQ(table.Find(0xC0000002, text), Status::Success);
    EXPECT_EQ(text, u"second %1 and %2\r\n");
    // An entry with an empty text is still found; only an unknown id gives NotFound.
    ASSERT_EQ(table.Find(0x40000003, text), Status::Success);
    EXPECT_EQ(text, u"");
    // Differs from 0xC0000002 in the top bits alone, so the whole id has to be compared.
    EXPECT_EQ(table.Find(0x00000002, text), Status::NotFound);
}

TEST(MessageTableReader, ReadsAnotherProgramsTable) {
    MessageTable table;
    ASSERT_EQ(MessageTable::Load(HelperProgram(), table), Status::Success);
    // The count and the text below repeat the table in msgtable_demo.cpp and change with it.
    EXPECT_EQ(table.Size(), 5u);
    std::u16string text;
    ASSERT_EQ(table.Find(0x40000031, text), Status::Success);
    EXPECT_EQ(text, u"DEMO TASK RUN%nCommand:%1!s!\r\n");
}

TEST(MessageTableReader, TableSurvivesStrip) {
    if (std::system("command -v strip >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "fixture missing: strip (binutils)";
    }
    std::string folder = (std::filesystem::temp_directory_path() / "kv-msgtable-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string copy = std::string(folder) + "/stripped";
    std::filesystem::copy_file(HelperProgram(), copy);
    ASSERT_EQ(std::system(("strip --strip-all '" + copy + "'").c_str()), 0);
    MessageTable table;
    EXPECT_EQ(MessageTable::Load(copy, table), Status::Success);
    EXPECT_EQ(table.Size(), 5u);
    std::filesystem::remove_all(folder);
}

TEST(MessageTableReader, FilesWithoutATable) {
    std::string folder = (std::filesystem::temp_directory_path() / "kv-msgtable-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string base = folder;
    std::ofstream(base + "/text") << "#!/bin/sh\necho this is no program\n";
    std::ofstream(base + "/short") << "\x7f"
                                      "ELF";
    // An ELF header whose section table points far past the file's end.
    std::vector<char> header(64, '\0');
    const char ident[] = {'\x7f', 'E', 'L', 'F', 2, 1, 1};
    std::copy(std::begin(ident), std::end(ident), header.begin());
    header[0x28] = '\x7f'; // e_shoff
    header[0x2f] = '\x10';
    header[0x3a] = 64; // e_shentsize
    header[0x3c] = 3;  // e_shnum
    std::ofstream(base + "/lying", std::ios::binary).write(header.data(), header.size());

    struct Case {
        std::string path;
        Status expected;
    };
    const Case cases[] = {
        {base + "/missing", Status::NotFound},
        {base, Status::NotFound}, // a folder
        {base + "/text", Status::BadFormat},
        {base + "/short", Status::BadFormat},
        {base + "/lying", Status::BadFormat},
        {"/bin/true", Status::NotFound}, // a program without the section
    };
    for (const auto& c : cases) {
        MessageTable table;
        EXPECT_EQ(MessageTable::Load(c.path, table), c.expected) << c.path;
    }
    std::filesystem::remove_all(base);
}

TEST(MessageTableParser, DamagedBlobsAreRefused) {
    auto truncated = Table({{1, "abc"}});
    // Leaves 22 of 27 bytes: the entry is whole, but only three bytes of the end mark remain.
    truncated.resize(truncated.size() - 5);
    auto overlong = Table({{1, "abc"}}, false);
    // Offset 12 follows the mark (8) and the id (4), so this turns the length from 3 into 200.
    overlong[12] = 200; // the length says more than follows
    // The empty case may pass a null pointer with size 0. The third blob is wrong only in the last
    // character of its mark.
    const std::vector<std::vector<unsigned char>> cases = {
        {},
        Blob({0, 0, 0, 0}),
        Blob({'K', 'V', 'M', 'S', 'G', 'T', 'B', '2', 0, 0, 0, 0, 0, 0, 0, 0}),
        Table({{1, "abc"}}, false),
        truncated,
        overlong,
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        MessageTable table;
        EXPECT_EQ(MessageTable::Parse(cases[i].data(), cases[i].size(), table), Status::BadFormat)
            << "case " << i;
    }
}

TEST(MessageTableParser, BlobsOfSeveralSourceFilesAreJoined) {
    auto joined = Table({{1, "one"}, {2, "two"}});
    // The first table takes 38 bytes, so the second starts at offset 43, which is not a multiple
    // of four.
    joined.insert(joined.end(), 5, 0); // alignment the linker put between them
    const auto second = Table({{3, "three"}, {1, "later one"}});
    joined.insert(joined.end(), second.begin(), second.end());
    MessageTable table;
    ASSERT_EQ(MessageTable::Parse(joined.data(), joined.size(), table), Status::Success);
    // Four entries but three ids: the first text for id 1 is kept and "later one" is dropped.
    EXPECT_EQ(table.Size(), 3u);
    std::u16string text;
    ASSERT_EQ(table.Find(3, text), Status::Success);
    EXPECT_EQ(text, u"three");
    ASSERT_EQ(table.Find(1, text), Status::Success);
    EXPECT_EQ(text, u"one");
}

TEST(MessageText, InsertsAreFilled) {
    const std::vector<std::u16string> strings = {u"alpha", u"beta", u"%1 stays"};
    std::vector<std::u16string> twelve;
    // Gives "sa" to "sl", so %10 must yield "sj"; reading it as %1 and a zero would give "sa0".
    for (int i = 1; i <= 12; ++i) {
        twelve.push_back(u"s" + std::u16string(1, static_cast<char16_t>(u'a' + i - 1)));
    }
    struct Case {
        std::u16string text;
        std::vector<std::u16string> strings;
        std::u16string expected;
    };
    // One line end is dropped from the end of the table's text, but a break made by %n stays. An
    // insert without a string is left as written, and a format such as !d! is consumed without
    // changing the string.
    const Case cases[] = {
        {u"KELVAND TASK RUN%nCommand:%1!s!\r\n", {u"ls -l"}, u"KELVAND TASK RUN\nCommand:ls -l"},
        {u"kelvand2 was started successfully\r\n",
         {u"kelvand2"},
         u"kelvand2 was started successfully"},
        {u"%2 before %1\r\n", strings, u"beta before alpha"},
        {u"100%% sure\r\n", {}, u"100% sure"},
        {u"inserted text is not scanned: %3\r\n", strings,
         u"inserted text is not scanned: %1 stays"},
        {u"missing %4 and %1\r\n", strings, u"missing %4 and alpha"},
        {u"%10 and %1", twelve, u"sj and sa"},
        {u"%12!d!x", twelve, u"slx"},
        {u"line one\r\nline two\r\n", {}, u"line one\nline two"},
        {u"ends with an insert break%n\r\n", {}, u"ends with an insert break\n"},
        {u"tab%tblank%bdot%. bang%!\r\n", {}, u"tab\tblank dot. bang!"},
        {u"cut here%0 not shown", {}, u"cut here"},
        {u"only one line end is the table's\r\n\r\n", {}, u"only one line end is the table's\n"},
        {u"unix line end\n", {}, u"unix line end"},
        {u"odd %q and trailing %", {}, u"odd %q and trailing %"},
        {u"", {}, u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatMessageText(c.text, c.strings), c.expected);
    }
}

} // namespace
