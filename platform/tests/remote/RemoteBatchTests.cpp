// The remote registry's batches (values read ahead at an open, enumeration
// batches) answer every call as the far computer's own registry would: the
// same script of calls on the same keys gives the same results locally and
// through the transport, to a bridge of this version, to one of version 1
// and to one that refuses the batched reads.
#include "RemoteFixture.h"

#include "platform/common/Text.h"
#include "platform/registry/Registry.h"
#include "platform/remote/Remote.h"
#include "platform/remote/RemoteKeyCache.h"
#include "platform/remote/SessionPool.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

using namespace platform;

namespace {

std::u16string Numbered(const char* prefix, int i) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%03d", prefix, i);
    return FromUtf8(text);
}

std::string Hex(const uint8_t* bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

const std::u16string LongName(300, u'L');

// The keys every script runs on, made alike on both computers:
//   Many    600 subkeys and 600 values (more than one batch of each), the
//           values created in another order than their names sort
//   Small   a few subkeys and values of every kind (read ahead whole)
//   Wide    70 values (more than a read-ahead takes)
//   Big     a value of 20,000 bytes beside two small ones
//   W1..W3  keys the scripts write to
//   Tree    30 subkeys of three values and two subkeys each (T1, T2: 12)
void FillTree(const RegistryKey& hive, const std::u16string& path, int count) {
    RegistryKey key;
    ASSERT_EQ(hive.Create(path, u"", key), Status::Success);
    for (int i = 0; i < count; ++i) {
        RegistryKey sub;
        ASSERT_EQ(key.Create(Numbered(i % 2 ? "T" : "t", i), u"", sub), Status::Success);
        ASSERT_EQ(sub.SetDword(u"a", i), Status::Success);
        ASSERT_EQ(sub.SetString(u"b", Numbered("text ", i)), Status::Success);
        const uint8_t bytes[10] = {static_cast<uint8_t>(i), 1, 2, 3, 4, 5, 6, 7, 8, 9};
        ASSERT_EQ(sub.SetValue(u"c", ValueType::Binary, bytes, sizeof bytes), Status::Success);
        RegistryKey below;
        ASSERT_EQ(sub.Create(u"x", u"", below), Status::Success);
        ASSERT_EQ(sub.Create(u"y", u"", below), Status::Success);
    }
}

void Fill(const RegistryKey& hive) {
    RegistryKey key;
    ASSERT_EQ(hive.Create(u"SOFTWARE\\Cases\\Many", u"", key), Status::Success);
    for (int i = 0; i < 600; ++i) {
        RegistryKey sub;
        ASSERT_EQ(key.Create(Numbered(i % 2 ? "Key" : "key", (i * 7) % 600), u"", sub),
                  Status::Success);
        ASSERT_EQ(key.SetDword(Numbered("value", (i * 13) % 600), i), Status::Success);
    }
    ASSERT_EQ(hive.Create(u"SOFTWARE\\Cases\\Small", u"", key), Status::Success);
    for (const char16_t* name : {u"b", u"A", u"\u00c9t\u00e9", u"c"}) {
        RegistryKey sub;
        ASSERT_EQ(key.Create(name, u"", sub), Status::Success);
    }
    const uint8_t dom[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(key.SetValue(u"DOM", ValueType::Binary, dom, sizeof dom), Status::Success);
    ASSERT_EQ(key.SetDword(u"Enabled", 1), Status::Success);
    ASSERT_EQ(key.SetString(u"CmdString", u"/bin/true --x"), Status::Success);
    ASSERT_EQ(key.SetValue(u"Empty", ValueType::Binary, nullptr, 0), Status::Success);
    ASSERT_EQ(key.SetString(u"", u"the default"), Status::Success);
    ASSERT_EQ(key.SetString(u"Caf\u00e9", u"cr\u00e8me", ValueType::ExpandString), Status::Success);
    ASSERT_EQ(key.SetDword(LongName, 300), Status::Success);
    const uint8_t odd[3] = {0x41, 0, 0x42};
    ASSERT_EQ(key.SetValue(u"Odd", ValueType::String, odd, sizeof odd), Status::Success);
    ASSERT_EQ(hive.Create(u"SOFTWARE\\Cases\\Wide", u"", key), Status::Success);
    for (int i = 0; i < 70; ++i) {
        ASSERT_EQ(key.SetDword(Numbered("w", i), i), Status::Success);
    }
    ASSERT_EQ(hive.Create(u"SOFTWARE\\Cases\\Big", u"", key), Status::Success);
    ASSERT_EQ(key.SetDword(u"Before", 1), Status::Success);
    const std::vector<uint8_t> big(20000, 0xA5);
    ASSERT_EQ(key.SetValue(u"Blob", ValueType::Binary, big.data(), 20000), Status::Success);
    ASSERT_EQ(key.SetDword(u"After", 2), Status::Success);
    FillTree(hive, u"SOFTWARE\\Cases\\Tree", 30);
    FillTree(hive, u"SOFTWARE\\Cases\\T1", 12);
    FillTree(hive, u"SOFTWARE\\Cases\\T2", 12);
    for (const char16_t* path :
         {u"SOFTWARE\\Cases\\W1", u"SOFTWARE\\Cases\\W2", u"SOFTWARE\\Cases\\W3"}) {
        ASSERT_EQ(hive.Create(path, u"", key), Status::Success);
        for (int i = 0; i < 5; ++i) {
            RegistryKey sub;
            ASSERT_EQ(key.Create(Numbered("k", i), u"", sub), Status::Success);
            ASSERT_EQ(key.SetDword(Numbered("v", i), i), Status::Success);
        }
    }
}

enum class Do {
    EnumKey,     // index, size = maxChars
    EnumValue,   // index, size = maxChars
    Query,       // name: the whole value
    QuerySize,   // name: the size alone (no buffer)
    QueryInto,   // name, into a buffer of `size` bytes
    SetDword,    // name = index
    DeleteValue, // name
    CreateKey,   // name, below the handle
    DeleteKey,   // name
    DeleteTree,  // name
    Reopen,      // the script's key, opened again on handle 0
    OpenSub,     // name (empty: the name handle 0 last enumerated) into handle 3
};

// A call on one of four handles: 0 the script's key, 1 the same key opened
// through a connection of its own (the same session, for a remote computer),
// 2 the hive of handle 0, 3 the subkey OpenSub opened last.
struct Op {
    Do what;
    uint32_t index = 0;
    std::u16string name;
    uint32_t size = 255;
    int handle = 0;
};

struct Script {
    const char* what;
    std::u16string path;
    std::vector<Op> ops;
};

Op EnumKey(uint32_t index, uint32_t maxChars = 255) {
    return {Do::EnumKey, index, u"", maxChars};
}
Op EnumValue(uint32_t index, uint32_t maxChars = 255) {
    return {Do::EnumValue, index, u"", maxChars};
}
Op Query(const std::u16string& name) {
    return {Do::Query, 0, name};
}
Op On(int handle, Op op) {
    op.handle = handle;
    return op;
}
Op OpenSub(const std::u16string& name = u"") {
    return {Do::OpenSub, 0, name};
}

// Enumerates the script key's subkeys, opening each and reading it.
std::vector<Op> WalkOpening(uint32_t count) {
    std::vector<Op> ops;
    for (uint32_t i = 0; i <= count; ++i) {
        ops.push_back(EnumKey(i));
        ops.push_back(OpenSub());
        ops.push_back(On(3, Query(u"A")));
        for (uint32_t v = 0; v < 4; ++v) {
            ops.push_back(On(3, EnumValue(v)));
        }
        ops.push_back(On(3, {Do::QuerySize, 0, u"b"}));
        ops.push_back(On(3, Query(u"c")));
        if (i % 5 == 0) {
            ops.push_back(On(3, EnumKey(0)));
            ops.push_back(On(3, EnumKey(2)));
        }
    }
    return ops;
}

// Every index from 0 until one past the end, then some beyond.
std::vector<Op> Walk(Do what, uint32_t count) {
    std::vector<Op> ops;
    for (uint32_t i = 0; i <= count; ++i) {
        ops.push_back({what, i});
    }
    ops.push_back({what, count});
    ops.push_back({what, count + 100});
    return ops;
}

std::vector<Op> Indexes(Do what, const std::vector<uint32_t>& indexes) {
    std::vector<Op> ops;
    for (uint32_t i : indexes) {
        ops.push_back({what, i});
    }
    return ops;
}

std::vector<Op> RandomIndexes(uint32_t seed, uint32_t below) {
    std::vector<Op> ops;
    uint32_t x = seed;
    for (int i = 0; i < 300; ++i) {
        x = x * 1103515245u + 12345u;
        ops.push_back({(x >> 30) & 1 ? Do::EnumKey : Do::EnumValue, (x >> 8) % below});
    }
    return ops;
}

std::vector<Op> EveryQuery(const std::vector<std::u16string>& names) {
    std::vector<Op> ops;
    for (const auto& name : names) {
        ops.push_back({Do::Query, 0, name});
        ops.push_back({Do::QuerySize, 0, name});
        for (uint32_t size : {0u, 1u, 4u, 8u, 14u, 28u, 100u, 20000u}) {
            ops.push_back({Do::QueryInto, 0, name, size});
        }
    }
    return ops;
}

std::vector<Op> Join(std::vector<std::vector<Op>> parts) {
    std::vector<Op> all;
    for (auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

std::vector<Script> Scripts() {
    const std::vector<uint32_t> jumps = {0,   0,   1,   1,   1,   2,   1, 0,   63,  64,  64,
                                         65,  127, 128, 600, 599, 600, 3, 511, 512, 513, 255,
                                         256, 257, 700, 0,   599, 598, 2, 100, 99,  101};
    return {
        {"subkeys in order", u"SOFTWARE\\Cases\\Many", Walk(Do::EnumKey, 600)},
        {"values in order", u"SOFTWARE\\Cases\\Many", Walk(Do::EnumValue, 600)},
        {"repeated and backward indexes", u"SOFTWARE\\Cases\\Many",
         Join({Indexes(Do::EnumKey, jumps), Indexes(Do::EnumValue, jumps)})},
        {"random indexes", u"SOFTWARE\\Cases\\Many", RandomIndexes(7, 650)},
        {"names longer than the buffer",
         u"SOFTWARE\\Cases\\Small",
         {EnumValue(0, 3), EnumValue(1, 3), EnumValue(1), EnumValue(2, 0), EnumValue(3),
          EnumValue(4), EnumValue(5), EnumValue(6), EnumValue(6, 254), EnumValue(7), EnumValue(8),
          EnumKey(0, 0), EnumKey(1, 1), EnumKey(1), EnumKey(2, 2), EnumKey(3, 3), EnumKey(4, 1),
          EnumKey(2)}},
        {"every query of a small key", u"SOFTWARE\\Cases\\Small",
         Join({EveryQuery({u"DOM", u"dom", u"Enabled", u"CMDSTRING", u"Empty", u"", u"Caf\u00e9",
                           u"CAF\u00c9", u"caf\u00c9", LongName, u"Odd", u"Missing", u"DOM ",
                           u"DO"}),
               Walk(Do::EnumValue, 8), Walk(Do::EnumKey, 4)})},
        {"a key of more values than a read-ahead", u"SOFTWARE\\Cases\\Wide",
         Join({Walk(Do::EnumValue, 70), EveryQuery({u"w000", u"W069", u"w070"}),
               Indexes(Do::EnumValue, {69, 63, 64, 65, 0, 70})})},
        {"a value larger than a read-ahead", u"SOFTWARE\\Cases\\Big",
         Join({EveryQuery({u"Blob", u"Before", u"after"}), Walk(Do::EnumValue, 3)})},
        {"writes on the handle between its reads",
         u"SOFTWARE\\Cases\\W1",
         {EnumValue(0),
          EnumValue(1),
          Query(u"v001"),
          {Do::SetDword, 99, u"v001"},
          Query(u"v001"),
          EnumValue(2),
          {Do::SetDword, 5, u"new"},
          EnumValue(3),
          EnumValue(4),
          EnumValue(5),
          EnumValue(6),
          Query(u"NEW"),
          {Do::DeleteValue, 0, u"v000"},
          EnumValue(0),
          EnumValue(1),
          Query(u"v000"),
          {Do::DeleteValue, 0, u"v000"},
          EnumKey(0),
          EnumKey(1),
          {Do::CreateKey, 0, u"a0"},
          EnumKey(2),
          EnumKey(0),
          {Do::DeleteKey, 0, u"k002"},
          EnumKey(1),
          EnumKey(2),
          EnumKey(3),
          EnumKey(4),
          EnumKey(5)}},
        {"writes through another connection",
         u"SOFTWARE\\Cases\\W2",
         {Query(u"v001"), EnumValue(0), EnumKey(0), On(1, {Do::SetDword, 7, u"v001"}),
          On(1, {Do::DeleteValue, 0, u"v002"}), On(1, {Do::CreateKey, 0, u"k009"}),
          On(1, {Do::DeleteKey, 0, u"k000"}), Query(u"v001"), EnumValue(1), EnumValue(2),
          Query(u"v002"), EnumKey(0), EnumKey(1), EnumKey(4), EnumKey(5), On(1, Query(u"v001")),
          On(1, EnumValue(3))}},
        {"a walk that opens what it enumerates", u"SOFTWARE\\Cases\\Tree",
         Join({WalkOpening(30),
               {OpenSub(u"T005"), On(3, Query(u"a")), OpenSub(u"t012\\x"), On(3, EnumKey(0)),
                OpenSub(u"nothing"), On(3, Query(u"a")), EnumKey(3), OpenSub(u"t003 "),
                OpenSub(u"T003"), On(3, Query(u"b"))}})},
        {"opens ahead and writes between them",
         u"SOFTWARE\\Cases\\T1",
         {EnumKey(0),
          OpenSub(),
          On(3, Query(u"a")),
          EnumKey(1),
          {Do::DeleteTree, 0, u"t002"},
          EnumKey(2),
          OpenSub(),
          On(3, Query(u"a")),
          OpenSub(u"t002"),
          OpenSub(u"T003"),
          On(3, {Do::SetDword, 9, u"a"}),
          On(3, Query(u"a")),
          EnumKey(3),
          OpenSub(),
          On(3, Query(u"a")),
          EnumKey(4),
          OpenSub(),
          On(3, {Do::DeleteValue, 0, u"b"}),
          EnumKey(5),
          OpenSub(),
          On(3, Query(u"b")),
          OpenSub(u"t004"),
          On(3, Query(u"b"))}},
        {"opens ahead through another connection",
         u"SOFTWARE\\Cases\\T2",
         {EnumKey(0), OpenSub(), EnumKey(1), OpenSub(), On(1, EnumKey(0)),
          On(1, {Do::CreateKey, 0, u"t000\\z"}), EnumKey(2), OpenSub(), OpenSub(u"t000"),
          On(3, EnumKey(2)), On(3, EnumKey(1)), EnumKey(11), OpenSub(), On(3, Query(u"c")),
          EnumKey(12)}},
        {"a key deleted under its handle",
         u"SOFTWARE\\Cases\\W3",
         {Query(u"v000"),
          EnumKey(0),
          EnumValue(0),
          On(2, {Do::DeleteTree, 0, u"SOFTWARE\\Cases\\W3"}),
          Query(u"v000"),
          EnumValue(0),
          EnumValue(1),
          EnumKey(0),
          {Do::SetDword, 1, u"v000"},
          {Do::CreateKey, 0, u"k"},
          {Do::Reopen},
          On(1, Query(u"v000"))}},
    };
}

// Runs scripts on one computer's registry, the result of each call as text.
class Runner {
public:
    explicit Runner(std::u16string computer) : m_computer(std::move(computer)) {}

    std::vector<std::string> Run(const Script& script) {
        std::vector<std::string> results;
        RegistryKey hives[2];
        RegistryKey keys[2];
        RegistryKey child;
        m_lastName.clear();
        for (int i = 0; i < 2; ++i) {
            results.push_back("connect " +
                              std::to_string(Code(RegistryKey::Connect(m_computer, hives[i]))));
            results.push_back("open " + std::to_string(Code(hives[i].Open(script.path, keys[i]))));
        }
        for (const Op& op : script.ops) {
            RegistryKey& key = op.handle == 3 ? child : op.handle == 2 ? hives[0] : keys[op.handle];
            results.push_back(Call(op, key, hives[0], keys[0], child, script.path));
        }
        return results;
    }

private:
    std::string Call(const Op& op, RegistryKey& key, RegistryKey& hive, RegistryKey& first,
                     RegistryKey& child, const std::u16string& path) {
        std::ostringstream out;
        Status s = Status::Success;
        switch (op.what) {
        case Do::EnumKey:
        case Do::EnumValue: {
            std::u16string name = u"(unchanged)";
            s = op.what == Do::EnumKey ? key.EnumKey(op.index, name, op.size)
                                       : key.EnumValue(op.index, name, op.size);
            out << " name=" << ToUtf8(name);
            if (op.what == Do::EnumKey && op.handle == 0 && Succeeded(s)) {
                m_lastName = name;
            }
            break;
        }
        case Do::Query: {
            ValueType type = ValueType::None;
            std::vector<uint8_t> data = {0xEE};
            s = key.QueryValue(op.name, type, data);
            out << " type=" << static_cast<int>(type) << " data=" << Hex(data.data(), data.size());
            break;
        }
        case Do::QuerySize: {
            ValueType type = ValueType::None;
            uint32_t size = 12345;
            s = key.QueryValue(op.name, &type, nullptr, size);
            out << " type=" << static_cast<int>(type) << " size=" << size;
            break;
        }
        case Do::QueryInto: {
            ValueType type = ValueType::None;
            std::vector<uint8_t> buffer(op.size + 1, 0xEE);
            uint32_t size = op.size;
            s = key.QueryValue(op.name, &type, buffer.data(), size);
            out << " type=" << static_cast<int>(type) << " size=" << size
                << " buffer=" << Hex(buffer.data(), std::min<size_t>(buffer.size(), 64));
            break;
        }
        case Do::SetDword:
            s = key.SetDword(op.name, op.index);
            break;
        case Do::DeleteValue:
            s = key.DeleteValue(op.name);
            break;
        case Do::CreateKey: {
            RegistryKey made;
            bool created = false;
            s = key.Create(op.name, u"", made, &created);
            out << " created=" << created;
            break;
        }
        case Do::DeleteKey:
            s = key.DeleteKey(op.name);
            break;
        case Do::DeleteTree:
            s = key.DeleteTree(op.name);
            break;
        case Do::Reopen:
            first.Close();
            s = hive.Open(path, first);
            break;
        case Do::OpenSub:
            child.Close();
            s = key.Open(op.name.empty() ? m_lastName : op.name, child);
            out << " open=" << child.IsOpen();
            break;
        }
        return "status=" + std::to_string(Code(s)) + out.str();
    }

    std::u16string m_computer;
    std::u16string m_lastName; // what handle 0 enumerated last
};

uint64_t RoundTrips(const std::u16string& computer) {
    std::shared_ptr<remote::RemoteSession> session;
    EXPECT_EQ(remote::SessionPool::Instance().Get(computer, session), Status::Success);
    return session ? session->RoundTrips() : 0;
}

// Which far side answers for FAR: this version's bridge, or one in front of
// it that acts as a bridge of version 1 or refuses the batched reads.
struct FarSide {
    const char* name;
    const char* fakeMode; // null: the bridge itself
};

// The case's name, not its bytes, so that test names stay the same from build to build.
void PrintTo(const FarSide& c, std::ostream* os) {
    *os << c.name;
}

class RemoteBatches : public RemoteFixture, public ::testing::WithParamInterface<FarSide> {
protected:
    void SetUp() override {
        RemoteFixture::SetUp();
        MapFarSide(GetParam().fakeMode);
        RegistryKey local;
        RegistryKey far;
        ASSERT_EQ(RegistryKey::Connect(u"", local), Status::Success);
        ASSERT_EQ(RegistryKey::Connect(u"FAR", far), Status::Success) << ToUtf8(LastRemoteError());
        Fill(local);
        Fill(far);
    }
    void TearDown() override {
        ::unsetenv("FAKE_BRIDGE_MODE");
        RemoteFixture::TearDown();
    }
};

TEST_P(RemoteBatches, EveryCallGivesWhatTheLocalRegistryGives) {
    Runner local(u"");
    Runner far(u"FAR");
    for (const Script& script : Scripts()) {
        const auto expected = local.Run(script);
        const auto got = far.Run(script);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i], expected[i]) << script.what << ", call " << i;
        }
    }
}

TEST_P(RemoteBatches, BatchesAreAskedForOnlyOfABridgeThatHasThem) {
    const bool batches = GetParam().fakeMode == nullptr;
    RegistryKey hive;
    ASSERT_EQ(RegistryKey::Connect(u"FAR", hive), Status::Success);
    // Opening a small key and reading all of it.
    uint64_t before = RoundTrips(u"FAR");
    RegistryKey key;
    ASSERT_EQ(hive.Open(u"SOFTWARE\\Cases\\Small", key), Status::Success);
    std::u16string name;
    int values = 0;
    while (Succeeded(key.EnumValue(values, name, 1000))) {
        ValueType type = ValueType::None;
        std::vector<uint8_t> data;
        ASSERT_EQ(key.QueryValue(name, type, data), Status::Success);
        ++values;
    }
    EXPECT_EQ(values, 8);
    const uint64_t refusals =
        GetParam().fakeMode != nullptr && std::string(GetParam().fakeMode) == "refusing" ? 1 : 0;
    // With batches: the open, and the one name outside ASCII, which is always
    // asked of the far side. Without: every call, and the refused batch.
    EXPECT_EQ(RoundTrips(u"FAR") - before, batches ? 2 : 1 + 9 + 8 + refusals);
    // Walking 600 subkeys: batches growing from 64 to 512 names.
    ASSERT_EQ(hive.Open(u"SOFTWARE\\Cases\\Many", key), Status::Success);
    before = RoundTrips(u"FAR");
    uint32_t index = 0;
    while (Succeeded(key.EnumKey(index, name))) {
        ++index;
    }
    EXPECT_EQ(index, 600u);
    EXPECT_EQ(RoundTrips(u"FAR") - before, batches ? 5u : 601u);
    // Opening each of 30 subkeys as it is enumerated, and reading its values:
    // the open, one batch of names, and opens of 8, 16 and the last 6.
    before = RoundTrips(u"FAR");
    ASSERT_EQ(hive.Open(u"SOFTWARE\\Cases\\Tree", key), Status::Success);
    for (index = 0; Succeeded(key.EnumKey(index, name)); ++index) {
        RegistryKey sub;
        ASSERT_EQ(key.Open(name, sub), Status::Success);
        for (const char16_t* value : {u"a", u"b", u"c"}) {
            ValueType type = ValueType::None;
            std::vector<uint8_t> data;
            ASSERT_EQ(sub.QueryValue(value, type, data), Status::Success);
        }
    }
    EXPECT_EQ(index, 30u);
    if (batches) {
        EXPECT_EQ(RoundTrips(u"FAR") - before, 5u);
    } else {
        EXPECT_GE(RoundTrips(u"FAR") - before, 1u + 31u + 30u * 4u);
    }
}

INSTANTIATE_TEST_SUITE_P(FarSides, RemoteBatches,
                         ::testing::Values(FarSide{"ThisVersion", nullptr},
                                           FarSide{"Version1", "version1"},
                                           FarSide{"Refusing", "refusing"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The batches' age and the writes of other processes.
class RemoteBatchAge : public RemoteFixture {
protected:
    void SetUp() override {
        RemoteFixture::SetUp();
        m_now = remote::RemoteKeyCache::Clock::now();
        remote::RemoteKeyCache::SetClockForTests([this] { return m_now; });
        RegistryKey hive;
        RegistryKey key;
        ASSERT_EQ(RegistryKey::Connect(u"BETA", hive), Status::Success);
        ASSERT_EQ(hive.Create(u"SOFTWARE\\Age", u"", key), Status::Success);
        ASSERT_EQ(key.SetDword(u"N", 1), Status::Success);
    }
    void TearDown() override {
        remote::RemoteKeyCache::SetClockForTests(nullptr);
        RemoteFixture::TearDown();
    }
    void Advance(int ms) { m_now += std::chrono::milliseconds(ms); }
    // Another process writes N on BETA through a session of its own.
    void WriteElsewhere(const std::string& value) {
        const auto r = remotetest::Run({remotetest::Program("platformctl"), "--root", m_alpha,
                                        "--computer", "BETA", "reg", "add", "HKLM\\SOFTWARE\\Age",
                                        "--value", "N", "--type", "REG_DWORD", "--data", value});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
    }
    static uint32_t N(const RegistryKey& key) {
        ValueType type = ValueType::None;
        std::vector<uint8_t> data;
        EXPECT_EQ(key.QueryValue(u"N", type, data), Status::Success);
        return data.size() == 4 ? data[0] | (data[1] << 8) : 0xFFFFFFFF;
    }
    static RegistryKey OpenAge() {
        RegistryKey hive;
        RegistryKey key;
        EXPECT_EQ(RegistryKey::Connect(u"BETA", hive), Status::Success);
        EXPECT_EQ(hive.Open(u"SOFTWARE\\Age", key), Status::Success);
        return key;
    }

    remote::RemoteKeyCache::Clock::time_point m_now;
};

TEST_F(RemoteBatchAge, AnOpenHandleSeesAnotherProcesssWriteOnceItsBatchIsOld) {
    RegistryKey key = OpenAge();
    EXPECT_EQ(N(key), 1u);
    WriteElsewhere("2");
    // The next operation made the store's way (connect, open, read) sees it.
    EXPECT_EQ(N(OpenAge()), 2u);
    // The handle opened before answers from what it read ahead while that is
    // young, and asks again once it is not.
    const uint64_t before = RoundTrips(u"BETA");
    Advance(199);
    EXPECT_EQ(N(key), 1u);
    EXPECT_EQ(RoundTrips(u"BETA"), before);
    Advance(1);
    EXPECT_EQ(N(key), 2u);
    EXPECT_EQ(RoundTrips(u"BETA"), before + 1);
    EXPECT_EQ(N(key), 2u);
}

TEST_F(RemoteBatchAge, AnEnumerationBatchAgesAlike) {
    RegistryKey key = OpenAge();
    std::u16string name;
    ASSERT_EQ(key.EnumValue(0, name), Status::Success);
    EXPECT_EQ(key.EnumValue(1, name), Status::NoMoreItems);
    const auto r = remotetest::Run({remotetest::Program("platformctl"), "--root", m_beta, "reg",
                                    "add", "HKLM\\SOFTWARE\\Age", "--value", "M", "--type",
                                    "REG_DWORD", "--data", "3"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    Advance(150);
    EXPECT_EQ(key.EnumValue(1, name), Status::NoMoreItems);
    Advance(50);
    ASSERT_EQ(key.EnumValue(1, name), Status::Success);
    EXPECT_EQ(name, u"M");
}

TEST_F(RemoteBatchAge, AWriteThroughTheSessionIsSeenByTheNextCallAndByOtherProcesses) {
    RegistryKey reader = OpenAge();
    EXPECT_EQ(N(reader), 1u);
    RegistryKey writer = OpenAge();
    ASSERT_EQ(writer.SetDword(u"N", 5), Status::Success);
    // No time has passed: the write itself made the batch old.
    EXPECT_EQ(N(reader), 5u);
    const auto r =
        remotetest::Run({remotetest::Program("platformctl"), "--root", m_alpha, "--computer",
                         "BETA", "reg", "query", "HKLM\\SOFTWARE\\Age", "--value", "N"});
    EXPECT_EQ(r.out, "N\tREG_DWORD\t0x5\n") << r.err;
}

TEST_F(RemoteBatchAge, ABoundOfZeroSendsEveryCall) {
    AddSetting(m_alpha, "remote_cache_ms=0");
    CloseRemoteSessions();
    RegistryKey key = OpenAge();
    const uint64_t before = RoundTrips(u"BETA");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(N(key), 1u);
    }
    EXPECT_EQ(RoundTrips(u"BETA"), before + 3);
}

// Keys opened ahead that nobody takes are closed: when their parent is, when
// they are old, and with the connection. A far side in front of the bridge
// counts the keys the client has open.
class OpenedAhead : public RemoteBatchAge {
protected:
    void SetUp() override {
        RemoteBatchAge::SetUp();
        m_countFile = m_alpha + "/open-keys";
        ::setenv("FAKE_BRIDGE_MODE", "counting", 1);
        ::setenv("FAKE_BRIDGE_COUNT", m_countFile.c_str(), 1);
        AddSetting(m_alpha, "ssh_program=" + remotetest::Program("fake_bridge"));
        AddToMap("computer COUNTED ssh counted.example bridge=" +
                 remotetest::Program("platformctl") + " root=" + m_beta + "\n");
        RegistryKey hive;
        ASSERT_EQ(RegistryKey::Connect(u"COUNTED", hive), Status::Success)
            << ToUtf8(LastRemoteError());
        FillTree(hive, u"SOFTWARE\\Tree", 20);
    }
    void TearDown() override {
        ::unsetenv("FAKE_BRIDGE_MODE");
        ::unsetenv("FAKE_BRIDGE_COUNT");
        RemoteBatchAge::TearDown();
    }
    // The keys open on the far side, as of the last reply (a round trip
    // first, so that every close sent before has arrived).
    int OpenOnTheFarSide() {
        RegistryKey hive;
        RegistryKey key;
        EXPECT_EQ(RegistryKey::Connect(u"COUNTED", hive), Status::Success);
        EXPECT_EQ(hive.Open(u"SOFTWARE", key), Status::Success);
        return std::atoi(remotetest::ReadFile(m_countFile).c_str()) - 1; // not SOFTWARE
    }
    // Opens the first subkey of Tree as an enumeration gave it.
    void OpenFirst(RegistryKey& tree, RegistryKey& first) {
        RegistryKey hive;
        ASSERT_EQ(RegistryKey::Connect(u"COUNTED", hive), Status::Success);
        ASSERT_EQ(hive.Open(u"SOFTWARE\\Tree", tree), Status::Success);
        std::u16string name;
        ASSERT_EQ(tree.EnumKey(0, name), Status::Success);
        ASSERT_EQ(tree.Open(name, first), Status::Success);
    }

    std::string m_countFile;
};

TEST_F(OpenedAhead, TheyAreClosedWithTheirParent) {
    ASSERT_EQ(OpenOnTheFarSide(), 0);
    RegistryKey tree;
    RegistryKey first;
    OpenFirst(tree, first);
    EXPECT_EQ(OpenOnTheFarSide(), 1 + 8); // Tree, and eight of its subkeys
    tree.Close();
    EXPECT_EQ(OpenOnTheFarSide(), 1); // the one taken stays open
    first.Close();
    EXPECT_EQ(OpenOnTheFarSide(), 0);
}

TEST_F(OpenedAhead, TheyAreClosedOnceOld) {
    RegistryKey tree;
    RegistryKey first;
    OpenFirst(tree, first);
    Advance(199);
    RegistryKey below;
    ASSERT_EQ(first.Open(u"x", below), Status::Success);
    EXPECT_EQ(OpenOnTheFarSide(), 3 + 7);
    Advance(1);
    // At the connection's next open.
    ASSERT_EQ(first.Open(u"y", below), Status::Success);
    EXPECT_EQ(OpenOnTheFarSide(), 3);
    // An old one is never taken: the next open of a sibling asks again, and
    // the enumeration's batch is old too.
    std::u16string name;
    uint64_t before = RoundTrips(u"COUNTED");
    ASSERT_EQ(tree.EnumKey(1, name), Status::Success);
    RegistryKey second;
    ASSERT_EQ(tree.Open(name, second), Status::Success);
    EXPECT_EQ(RoundTrips(u"COUNTED"), before + 2);
    EXPECT_EQ(OpenOnTheFarSide(), 3 + 9); // indexes 1 to 9 opened, 1 taken
}

TEST_F(OpenedAhead, TheyAreClosedWithTheConnection) {
    {
        RegistryKey tree;
        RegistryKey first;
        OpenFirst(tree, first);
        RegistryKey hive;
        ASSERT_EQ(RegistryKey::Connect(u"COUNTED", hive), Status::Success);
        RegistryKey other;
        ASSERT_EQ(hive.Open(u"SOFTWARE\\Tree", other), Status::Success);
        std::u16string name;
        ASSERT_EQ(other.EnumKey(3, name), Status::Success);
        RegistryKey fourth;
        ASSERT_EQ(other.Open(name, fourth), Status::Success);
        // Tree twice, eight opened from index 0 and eleven from index 3.
        EXPECT_EQ(OpenOnTheFarSide(), 2 + 8 + 11);
    }
    EXPECT_EQ(OpenOnTheFarSide(), 0);
}

TEST_F(RemoteBatchAge, ABatchOfADeadSessionAnswersNothing) {
    RegistryKey key = OpenAge();
    EXPECT_EQ(N(key), 1u);
    const auto children = remotetest::ChildrenNamed("platformctl");
    ASSERT_EQ(children.size(), 1u);
    ::kill(children[0], SIGKILL);
    for (int i = 0; i < 500 && !remotetest::ChildrenNamed("platformctl").empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::shared_ptr<remote::RemoteSession> session;
    for (int i = 0; i < 500; ++i) {
        // The reader thread notices the end a moment after the child is gone.
        ValueType type = ValueType::None;
        std::vector<uint8_t> data;
        if (key.QueryValue(u"N", type, data) == Status::Unreachable) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ValueType type = ValueType::None;
    std::vector<uint8_t> data;
    EXPECT_EQ(key.QueryValue(u"N", type, data), Status::Unreachable);
    EXPECT_FALSE(LastRemoteError().empty());
}

} // namespace
