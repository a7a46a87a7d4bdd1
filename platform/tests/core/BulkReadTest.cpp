// The bulk reads (every value of a key, the ordered scan of a subtree and the
// lookup of a value's stored name) return what the single calls return, one
// at a time, on the same tree: before and after writes, at every depth.
#include "platform/tests/core/TempRoot.h"
#include "platform/tests/support/BulkReadReference.h"

#include "platform/common/Text.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

// A tree with what a scan has to get right: letter case in the order,
// names that sort apart from their upper-cased forms, non-ASCII names,
// keys without values, every value type and the default value.
void BuildTree(RegistryKey& top) {
    RegistryKey key;
    ASSERT_TRUE(Succeeded(top.Create(u"beta\\Inner\\deep", u"", key)));
    ASSERT_TRUE(Succeeded(key.SetDword(u"Level", 3)));
    ASSERT_TRUE(Succeeded(top.Create(u"Alpha", u"", key)));
    ASSERT_TRUE(Succeeded(key.SetString(u"", u"default text")));
    ASSERT_TRUE(Succeeded(key.SetString(u"Path", u"%SystemRoot%\\x", ValueType::ExpandString)));
    const uint8_t bytes[] = {0, 0xFF, 0x10};
    ASSERT_TRUE(Succeeded(key.SetValue(u"Blob", ValueType::Binary, bytes, sizeof bytes)));
    ASSERT_TRUE(Succeeded(key.SetValue(u"Empty", ValueType::Binary, nullptr, 0)));
    ASSERT_TRUE(Succeeded(key.SetString(u"Zeta \"quoted\" \\ name", u"sch\u00f6n \u6771")));
    ASSERT_TRUE(Succeeded(top.Create(u"\u00c4rger", u"", key)));
    ASSERT_TRUE(Succeeded(top.Create(u"_under", u"", key)));
    ASSERT_TRUE(Succeeded(top.Create(u"beta\\another", u"", key)));
    ASSERT_TRUE(Succeeded(key.SetDword(u"N", 1)));
    for (int i = 10; i >= 1; --i) {
        ASSERT_TRUE(Succeeded(top.Create(u"Numbers\\" + FromUtf8(std::to_string(i)), u"", key)));
        ASSERT_TRUE(Succeeded(key.SetDword(u"I", static_cast<uint32_t>(i))));
    }
}

class BulkReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Succeeded(RegistryKey::Connect(u"", m_hive)));
        ASSERT_TRUE(Succeeded(m_hive.Create(u"SOFTWARE\\BulkTest", u"", m_top)));
        BuildTree(m_top);
    }

    // Every bulk read of the tree equals its single-call form.
    void ExpectSameAsOneByOne() {
        for (uint32_t depth : {0u, 1u, 2u, 3u, 100u}) {
            std::vector<RegTreeKey> scanned;
            ASSERT_TRUE(Succeeded(m_top.ScanTree(depth, scanned)));
            EXPECT_EQ(scanned, TreeOneByOne(m_top, depth)) << "depth " << depth;
        }
        std::vector<RegTreeKey> all;
        ASSERT_TRUE(Succeeded(m_top.ScanTree(100, all)));
        for (const RegTreeKey& entry : all) {
            RegistryKey key;
            ASSERT_TRUE(Succeeded(m_top.Open(entry.path, key)));
            std::vector<RegValue> values;
            ASSERT_TRUE(Succeeded(key.QueryValues(values)));
            EXPECT_EQ(values, ValuesOneByOne(key));
            EXPECT_EQ(SubkeysByScan(key), TreeOneByOne(key, 1)) << ToUtf8(entry.path);
            EXPECT_EQ(GrandchildrenByScan(key), GrandchildrenOneByOne(key)) << ToUtf8(entry.path);
        }
        EXPECT_EQ(SubkeysByScan(m_top), TreeOneByOne(m_top, 1));
        EXPECT_EQ(GrandchildrenByScan(m_top), GrandchildrenOneByOne(m_top));
    }

    TempRoot m_root;
    RegistryKey m_hive;
    RegistryKey m_top;
};

TEST_F(BulkReadTest, ScansAndValueReadsEqualTheSingleCalls) {
    ExpectSameAsOneByOne();
    std::vector<RegTreeKey> all;
    ASSERT_TRUE(Succeeded(m_top.ScanTree(100, all)));
    // Pre-order, each level in the order of the upper-cased names.
    std::vector<std::u16string> paths;
    for (const auto& key : all) {
        paths.push_back(key.path);
    }
    ASSERT_EQ(paths.size(), 18u);
    EXPECT_EQ(paths[0], u"Alpha");
    EXPECT_EQ(paths[1], u"beta");
    EXPECT_EQ(paths[2], u"beta\\another");
    EXPECT_EQ(paths[3], u"beta\\Inner");
    EXPECT_EQ(paths[4], u"beta\\Inner\\deep");
    EXPECT_EQ(all[4].depth, 3u);
    EXPECT_EQ(paths[5], u"Numbers");
    EXPECT_EQ(paths[6], u"Numbers\\1");
    EXPECT_EQ(paths[7], u"Numbers\\10");
    EXPECT_EQ(paths[16], u"_under");
    EXPECT_EQ(paths[17], u"\u00c4rger");
}

TEST_F(BulkReadTest, WritesBetweenReadsShowInTheNextRead) {
    using Write = void (*)(RegistryKey & top);
    const Write writes[] = {
        [](RegistryKey& top) {
            RegistryKey key;
            ASSERT_TRUE(Succeeded(top.Open(u"Alpha", key)));
            ASSERT_TRUE(Succeeded(key.SetDword(u"Blob", 7))); // replaced in place
            ASSERT_TRUE(Succeeded(key.SetDword(u"Added", 8)));
        },
        [](RegistryKey& top) {
            RegistryKey key;
            ASSERT_TRUE(Succeeded(top.Open(u"Alpha", key)));
            ASSERT_TRUE(Succeeded(key.DeleteValue(u"")));
        },
        [](RegistryKey& top) { ASSERT_TRUE(Succeeded(top.DeleteTree(u"beta"))); },
        [](RegistryKey& top) {
            RegistryKey key;
            ASSERT_TRUE(Succeeded(top.Create(u"Numbers\\0\\new", u"", key)));
        },
    };
    for (Write write : writes) {
        std::vector<RegTreeKey> before;
        ASSERT_TRUE(Succeeded(m_top.ScanTree(100, before)));
        write(m_top);
        std::vector<RegTreeKey> after;
        ASSERT_TRUE(Succeeded(m_top.ScanTree(100, after)));
        EXPECT_NE(before, after);
        ExpectSameAsOneByOne();
    }
}

// The subkey scan reads a key that holds most of the registry's values in
// one pass over the table, and a small one by its index: both give the
// single calls' answer, whatever the order the values were written in and
// however far apart the keys' rows lie.
TEST_F(BulkReadTest, SubkeyScansOfLargeAndSmallKeysEqualTheSingleCalls) {
    const auto numbered = [](const std::u16string& prefix, int i) {
        return prefix + FromUtf8(std::to_string(i));
    };
    std::vector<RegSectionEdit> sections;
    const auto addKey = [&](const std::u16string& path, int values) {
        RegSectionEdit key{path, false, {}};
        for (int v = 0; v < values; ++v) {
            key.values.push_back(
                {numbered(u"V", v), false, ValueType::Dword, {static_cast<uint8_t>(v), 1, 2, 3}});
        }
        sections.push_back(std::move(key));
    };
    // Big's keys lie in two runs with 2,000 keys of Other between them.
    for (int i = 0; i < 40; ++i) {
        addKey(numbered(u"Big\\", i), 6);
    }
    for (int i = 0; i < 2000; ++i) {
        addKey(numbered(u"Other\\", i), 0);
    }
    for (int i = 40; i < 80; ++i) {
        addKey(numbered(u"Big\\", i), 6);
    }
    ASSERT_TRUE(Succeeded(m_top.Apply(sections)));
    RegistryKey big;
    ASSERT_TRUE(Succeeded(m_top.Open(u"Big", big)));
    // Values written later land after every other row, and one replaced
    // keeps its place.
    for (const char16_t* path : {u"3", u"77", u"41"}) {
        RegistryKey key;
        ASSERT_TRUE(Succeeded(big.Open(path, key)));
        ASSERT_TRUE(Succeeded(key.SetDword(u"Later", 9)));
        ASSERT_TRUE(Succeeded(key.SetDword(u"V2", 10)));
    }
    EXPECT_EQ(SubkeysByScan(big), TreeOneByOne(big, 1));
    RegistryKey other;
    ASSERT_TRUE(Succeeded(m_top.Open(u"Other", other)));
    EXPECT_EQ(SubkeysByScan(other), TreeOneByOne(other, 1));
    ExpectSameAsOneByOne();
}

// The scan two levels down reads keys that hold most of the values in one
// pass over the table, and keys that hold few of them key by key: both give
// each subkey's own subkey scan, with values written later to early keys,
// replaced values, subkeys without subkeys, and a subkey whose visitor is
// refused.
TEST_F(BulkReadTest, GrandchildScansOfLargeAndSmallTreesEqualTheSingleCalls) {
    std::vector<RegSectionEdit> sections;
    for (int account = 0; account < 6; ++account) {
        const std::u16string accountPath = u"Many\\A" + FromUtf8(std::to_string(account));
        sections.push_back({accountPath, false, {}});
        for (int entry = 0; entry < 20; ++entry) {
            RegSectionEdit key{accountPath + u"\\" + FromUtf8(std::to_string(entry)), false, {}};
            for (int v = 0; v < 13; ++v) {
                key.values.push_back(
                    {u"V" + FromUtf8(std::to_string(v)),
                     false,
                     ValueType::Dword,
                     {static_cast<uint8_t>(v), static_cast<uint8_t>(entry), 0, 0}});
            }
            sections.push_back(std::move(key));
        }
    }
    sections.push_back({u"Many\\Empty", false, {}});
    sections.push_back({u"Few\\One\\G", false, {{u"Only", false, ValueType::Dword, {1, 0, 0, 0}}}});
    ASSERT_TRUE(Succeeded(m_top.Apply(sections)));
    for (const char16_t* path : {u"Many\\A0\\3", u"Many\\A5\\19", u"Many\\a2\\0"}) {
        RegistryKey key;
        ASSERT_TRUE(Succeeded(m_top.Open(path, key)));
        ASSERT_TRUE(Succeeded(key.SetDword(u"Later", 9)));
        ASSERT_TRUE(Succeeded(key.SetDword(u"V2", 10)));
    }
    for (const char16_t* path : {u"Many", u"Few"}) {
        RegistryKey key;
        ASSERT_TRUE(Succeeded(m_top.Open(path, key)));
        EXPECT_EQ(GrandchildrenByScan(key), GrandchildrenOneByOne(key)) << ToUtf8(path);
        EXPECT_EQ(GrandchildrenByScan(key, u"A3"), GrandchildrenOneByOne(key, u"A3"))
            << ToUtf8(path);
    }
    ExpectSameAsOneByOne();
}

TEST_F(BulkReadTest, ValueNameLookupGivesTheStoredSpelling) {
    RegistryKey alpha;
    ASSERT_TRUE(Succeeded(m_top.Open(u"Alpha", alpha)));
    struct Case {
        std::u16string asked;
        Status status;
        std::u16string stored;
    };
    const Case cases[] = {
        {u"Blob", Status::Success, u"Blob"},
        {u"BLOB", Status::Success, u"Blob"},
        {u"path", Status::Success, u"Path"},
        {u"", Status::Success, u""},
        {u"zeta \"QUOTED\" \\ NAME", Status::Success, u"Zeta \"quoted\" \\ name"},
        {u"Blo", Status::NotFound, u""},
    };
    for (const Case& c : cases) {
        std::u16string stored = u"unchanged";
        EXPECT_EQ(alpha.QueryValueName(c.asked, stored), c.status);
        EXPECT_EQ(stored, Succeeded(c.status) ? c.stored : u"unchanged");
    }
}

TEST_F(BulkReadTest, AKeyDeletedUnderItsHandleReadsAsTheSingleCallsDo) {
    RegistryKey alpha;
    ASSERT_TRUE(Succeeded(m_top.Open(u"Alpha", alpha)));
    ASSERT_TRUE(Succeeded(m_top.DeleteTree(u"Alpha")));
    std::vector<RegValue> values;
    EXPECT_TRUE(Succeeded(alpha.QueryValues(values)));
    EXPECT_EQ(values, ValuesOneByOne(alpha));
    std::vector<RegTreeKey> keys;
    EXPECT_TRUE(Succeeded(alpha.ScanTree(5, keys)));
    EXPECT_EQ(keys, TreeOneByOne(alpha, 5));
}

} // namespace
