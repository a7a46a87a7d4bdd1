/*
 * Sends a sample message through WireWriter and WireReader and checks what comes back. Fields
 * names the fields, their order and their limits once for both directions, so Encode and Decode
 * cannot drift apart. Decode accepts a message only when the reader met no error and used up every
 * byte, which is what the tests of limits, cuts and surplus bytes rely on.
 */
#include "platform/common/WireCodec.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

struct Message {
    uint16_t small = 0;
    uint32_t number = 0;
    uint64_t wide = 0;
    int32_t negative = 0;
    int64_t instant = 0;
    uint32_t bounded = 0;
    bool flag = false;
    std::u16string text;
    std::vector<uint8_t> bytes;
    std::vector<std::u16string> names;
};

// Io is either the writer or the reader. The message is not const because the reader fills it in
// through the same calls. A new field goes in here once, but one placed before the flag also moves
// the fixed offset used below.
template <class Io> void Fields(Io& io, Message& m) {
    io.Short(m.small);
    io.Number(m.number);
    io.Wide(m.wide);
    io.Signed32(m.negative);
    io.Signed(m.instant);
    io.Bounded(m.bounded, 9);
    io.Flag(m.flag);
    io.Text(m.text, 8);
    io.Bytes(m.bytes, 4);
    io.List(m.names, 3, [](Io& inner, std::u16string& s) { inner.Text(s, 8); });
}

// Takes a copy, so that temporaries such as Sample() can be passed to Fields, which wants a
// changeable message.
std::vector<uint8_t> Encode(Message m) {
    WireWriter writer;
    Fields(writer, m);
    return writer.Take();
}

bool Decode(const std::vector<uint8_t>& bytes, Message& m) {
    WireReader reader(bytes.data(), bytes.size());
    Fields(reader, m);
    return reader.Ok() && reader.AtEnd();
}

// The bounded number, the bytes and the list sit exactly on their limits of 9, 4 and 3, so the
// round trip also shows that the limit itself is allowed.
Message Sample() {
    Message m;
    m.small = 0xBEEF;
    m.number = 0x01020304;
    m.wide = 0x1122334455667788ULL;
    m.negative = -3;
    m.instant = -86400;
    m.bounded = 9;
    m.flag = true;
    m.text = u"gr\u00fcn";
    m.bytes = {1, 2, 3, 4};
    m.names = {u"a", u"", u"ccc"};
    return m;
}

TEST(WireCodec, FieldsAreLittleEndianAndComeBackAsWritten) {
    const std::vector<uint8_t> bytes = Encode(Sample());
    ASSERT_GE(bytes.size(), 6u);
    // 0xBEEF is stored as EF BE. The next field, 0x01020304, starts at offset 2 as 04 03 02 01,
    // which puts its highest byte at offset 5.
    EXPECT_EQ(bytes[0], 0xEF);
    EXPECT_EQ(bytes[2], 0x04);
    EXPECT_EQ(bytes[5], 0x01);
    Message got;
    ASSERT_TRUE(Decode(bytes, got));
    EXPECT_EQ(got.small, 0xBEEF);
    EXPECT_EQ(got.wide, 0x1122334455667788ULL);
    EXPECT_EQ(got.negative, -3);
    EXPECT_EQ(got.instant, -86400);
    EXPECT_TRUE(got.flag);
    EXPECT_EQ(got.text, u"gr\u00fcn");
    EXPECT_EQ(got.bytes, Sample().bytes);
    EXPECT_EQ(got.names, Sample().names);
}

// Each limit refuses one past it, and a cut message fails wherever it is
// cut.
TEST(WireCodec, EveryLimitAndEveryCutFails) {
    const struct {
        const char* name;
        void (*spoil)(Message&);
    } cases[] = {
        {"bounded past its limit", [](Message& m) { m.bounded = 10; }},
        {"text past its limit", [](Message& m) { m.text = u"123456789"; }},
        {"bytes past their limit", [](Message& m) { m.bytes.assign(5, 0); }},
        {"list past its limit", [](Message& m) { m.names.assign(4, u""); }},
        {"list item past its limit", [](Message& m) { m.names[0] = u"123456789"; }},
    };
    for (const auto& c : cases) {
        Message m = Sample();
        c.spoil(m);
        Message got;
        EXPECT_FALSE(Decode(Encode(m), got)) << c.name;
    }
    std::vector<uint8_t> flag = Encode(Sample());
    // The flag's u32 sits after 2 + 4 + 8 + 4 + 8 + 4 bytes.
    flag[30] = 2;
    Message got;
    EXPECT_FALSE(Decode(flag, got)) << "a flag of 2";

    const std::vector<uint8_t> whole = Encode(Sample());
    // Starts from an empty message and stops one byte short of the whole. The same target is
    // reused, since only the verdict counts here.
    for (size_t size = 0; size < whole.size(); ++size) {
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + size);
        EXPECT_FALSE(Decode(cut, got)) << "cut at " << size;
    }
    std::vector<uint8_t> longer = whole;
    longer.push_back(0);
    EXPECT_FALSE(Decode(longer, got)) << "a byte more";
}

// A count the rest of the message cannot hold fails before anything is
// allocated for it.
TEST(WireCodec, AHugeCountFailsAtOnce) {
    WireWriter writer;
    // These four bytes announce 4294967295 elements with nothing behind them. SIZE_MAX takes the
    // caller's limit out of play, so only the missing bytes can cause the refusal.
    writer.Number(0xFFFFFFFFu);
    const std::vector<uint8_t> bytes = writer.Take();
    std::u16string text;
    WireReader texts(bytes.data(), bytes.size());
    texts.Text(text, SIZE_MAX);
    EXPECT_FALSE(texts.Ok());
    std::vector<uint32_t> items;
    WireReader lists(bytes.data(), bytes.size());
    lists.List(items, SIZE_MAX, [](WireReader& inner, uint32_t& v) { inner.Number(v); });
    EXPECT_FALSE(lists.Ok());
    EXPECT_TRUE(items.empty());
}

} // namespace
