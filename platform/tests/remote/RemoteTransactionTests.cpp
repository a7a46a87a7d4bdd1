// Transaction scopes on another computer's registry: the scope's writes go
// as one request at its commit and land together or not at all; a bridge
// that cannot take them so gets them one by one, or refuses the scope.
#include "RemoteFixture.h"

#include "platform/common/Text.h"
#include "platform/registry/Registry.h"
#include "platform/remote/Remote.h"

using namespace platform;

namespace {

struct FarSide {
    const char* name;
    const char* fakeMode; // nullptr: BETA's own bridge
};

// Test names stay the same from build to build.
void PrintTo(const FarSide& side, std::ostream* os) {
    *os << side.name;
}

class RemoteTransaction : public RemoteFixture, public ::testing::WithParamInterface<FarSide> {
protected:
    void SetUp() override {
        RemoteFixture::SetUp();
        MapFarSide(GetParam().fakeMode);
        ASSERT_EQ(RegistryKey::Connect(u"FAR", m_hive), Status::Success)
            << ToUtf8(LastRemoteError());
    }
    void TearDown() override {
        ::unsetenv("FAKE_BRIDGE_MODE");
        RemoteFixture::TearDown();
    }
    // What BETA's own tool reads there.
    std::string QueryOnBeta(const std::string& key) {
        const auto result = remotetest::Run(
            {remotetest::Program("platformctl"), "--root", m_beta, "reg", "query", key});
        return result.exitStatus == 0 ? result.out : "missing";
    }
    bool OldBridge() const {
        return GetParam().fakeMode != nullptr && std::string(GetParam().fakeMode) == "version1";
    }

    RegistryKey m_hive;
};

TEST_P(RemoteTransaction, ACommittedScopeLandsWhole) {
    RegistryTransaction scope;
    const Status began = RegistryTransaction::Begin(m_hive, scope);
    if (OldBridge()) {
        EXPECT_EQ(began, Status::NotSupported);
        return;
    }
    ASSERT_EQ(began, Status::Success);
    RegistryKey key;
    ASSERT_EQ(m_hive.Create(u"SOFTWARE\\Tx\\Entry", u"REG_SZ", key), Status::Success);
    ASSERT_EQ(key.SetDword(u"One", 1), Status::Success);
    ASSERT_EQ(key.SetString(u"Two", u"two"), Status::Success);
    RegistryKey software;
    ASSERT_EQ(m_hive.Open(u"SOFTWARE", software), Status::Success);
    ASSERT_EQ(software.SetDword(u"Marker", 7), Status::Success);
    // Nothing has left yet.
    EXPECT_EQ(QueryOnBeta("SOFTWARE\\Tx\\Entry"), "missing");
    ASSERT_EQ(scope.Commit(), Status::Success);
    EXPECT_EQ(QueryOnBeta("SOFTWARE\\Tx\\Entry"), "One\tREG_DWORD\t0x1\nTwo\tREG_SZ\ttwo\n");
    EXPECT_NE(QueryOnBeta("SOFTWARE").find("Marker\tREG_DWORD\t0x7\n"), std::string::npos);
}

TEST_P(RemoteTransaction, AScopeThatFailsOrIsLeftLandsNothing) {
    if (OldBridge()) {
        GTEST_SKIP() << "an old bridge refuses scopes";
    }
    // One write of the request fails on the far side: the ones before it
    // are taken back there (one by one they cannot be).
    const bool whole = GetParam().fakeMode == nullptr;
    {
        RegistryTransaction scope;
        ASSERT_EQ(RegistryTransaction::Begin(m_hive, scope), Status::Success);
        RegistryKey key;
        ASSERT_EQ(m_hive.Create(u"SOFTWARE\\Failing", u"REG_SZ", key), Status::Success);
        ASSERT_EQ(key.SetDword(u"First", 1), Status::Success);
        ASSERT_EQ(key.DeleteValue(u"NoSuchValue"), Status::Success); // queued
        EXPECT_EQ(scope.Commit(), Status::NotFound);
    }
    if (whole) {
        EXPECT_EQ(QueryOnBeta("SOFTWARE\\Failing"), "missing");
    }
    {
        RegistryTransaction scope;
        ASSERT_EQ(RegistryTransaction::Begin(m_hive, scope), Status::Success);
        RegistryKey key;
        ASSERT_EQ(m_hive.Create(u"SOFTWARE\\Left", u"REG_SZ", key), Status::Success);
        ASSERT_EQ(key.SetDword(u"First", 1), Status::Success);
        // A key made in the scope is not there to be read yet.
        std::u16string name;
        EXPECT_EQ(key.EnumValue(0, name), Status::InvalidHandle);
        RegistryTransaction inner;
        EXPECT_EQ(RegistryTransaction::Begin(m_hive, inner), Status::InvalidParameter);
        EXPECT_EQ(scope.Commit(), Status::InvalidParameter);
    }
    {
        RegistryTransaction scope;
        ASSERT_EQ(RegistryTransaction::Begin(m_hive, scope), Status::Success);
        RegistryKey key;
        ASSERT_EQ(m_hive.Create(u"SOFTWARE\\Left", u"REG_SZ", key), Status::Success);
    } // abandoned
    EXPECT_EQ(QueryOnBeta("SOFTWARE\\Left"), "missing");
    // The session goes on as before.
    RegistryKey after;
    ASSERT_EQ(m_hive.Create(u"SOFTWARE\\After", u"REG_SZ", after), Status::Success);
    EXPECT_EQ(after.SetDword(u"N", 2), Status::Success);
    EXPECT_EQ(QueryOnBeta("SOFTWARE\\After"), "N\tREG_DWORD\t0x2\n");
}

INSTANTIATE_TEST_SUITE_P(FarSides, RemoteTransaction,
                         ::testing::Values(FarSide{"ThisVersion", nullptr},
                                           FarSide{"Version1", "version1"},
                                           FarSide{"Refusing", "refusing"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
