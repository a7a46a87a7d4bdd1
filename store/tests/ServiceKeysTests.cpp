/*
 * Checks the functions that keep the service's settings in the registry: installation, event
 * logging, the allowed accounts, the computer's name and the marker content. The fixture tests
 * call a function and then compare its result, the stored bytes and the texts of the recorded
 * message boxes. Results differ in sense: the Is functions and GetLocalComputerName give 1 for yes
 * or success, while Set, Add and Remove give 0 for success and 1 for failure. TakeMessages also
 * empties the recorder, so it has to run between two calls whose messages are compared separately.
 */
#include "StoreFixture.h"

#include "store/ServiceKeys.h"

namespace {

using Texts = std::vector<std::u16string>;

const std::u16string NotInstalledText =
    u"The kelvand 2.0 service has not been installed on:\n\n\tSTORETEST\n\n"
    u"Please install the kelvand service on the specified\n"
    u"computer before attempting to use this program.";

class ServiceKeysTest : public StoreFixture {};

TEST_F(ServiceKeysTest, InstalledWhenTheServiceKeyOpens) {
    EXPECT_EQ(IsServiceInstalled(LocalName), 1);
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(ServiceKeysTest, NotInstalledShowsTheTextWithTheComputerName) {
    DeleteTree(ServiceKey);
    EXPECT_EQ(IsServiceInstalled(LocalName), 0);
    // Reads the recorder directly, because TakeMessages would give the texts without caption, icon
    // and buttons.
    std::vector<platform::MessageRequest> boxes = m_messages.Messages();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, NotInstalledText);
    EXPECT_EQ(boxes[0].caption, u"kelvedit");
    EXPECT_EQ(boxes[0].icon, platform::MessageIcon::Exclamation);
    EXPECT_EQ(boxes[0].buttons, platform::MessageButtons::Ok);
}

TEST_F(ServiceKeysTest, UnreachableIsNotTheNotInstalledText) {
    // The result is 0 here as well, so only the message separates an unreachable computer from a
    // missing service.
    EXPECT_EQ(IsServiceInstalled(FarComputer), 0);
    EXPECT_EQ(TakeMessages(), Texts{ErrorText(u"RS0001")});
}

TEST_F(ServiceKeysTest, EventLoggingMissingReadsZeroSilently) {
    EXPECT_EQ(GetEventLogging(u""), 0u);
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(ServiceKeysTest, EventLoggingRoundTrip) {
    EXPECT_EQ(SetEventLogging(u"", 1), 0);
    EXPECT_EQ(GetEventLogging(LocalName), 1u);
    EXPECT_EQ(ValueBytes(ServiceKey, u"EventLogging"), (std::vector<uint8_t>{1, 0, 0, 0}));
    // Four different bytes, so a cut or swapped byte would show in the value read back.
    EXPECT_EQ(SetEventLogging(u"", 0x12345678), 0);
    EXPECT_EQ(GetEventLogging(u""), 0x12345678u);
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(ServiceKeysTest, EventLoggingCreatesTheServiceKey) {
    DeleteTree(ServiceKey);
    // Even reading creates the missing key, which is why the tree is deleted again before the
    // write is tried.
    EXPECT_EQ(GetEventLogging(u""), 0u);
    EXPECT_TRUE(KeyExists(ServiceKey));
    DeleteTree(ServiceKey);
    EXPECT_EQ(SetEventLogging(u"", 1), 0);
    EXPECT_EQ(IsServiceInstalled(u""), 1);
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(ServiceKeysTest, EventLoggingUnreachable) {
    EXPECT_EQ(GetEventLogging(FarComputer), 0u);
    EXPECT_EQ(TakeMessages(), Texts{ErrorText(u"RS0043")});
    EXPECT_EQ(SetEventLogging(FarComputer, 1), 1);
    EXPECT_EQ(TakeMessages(), Texts{ErrorText(u"RS0040")});
}

TEST_F(ServiceKeysTest, AllowNamesAreComparedExactly) {
    EXPECT_EQ(AddAllowedAccount(u"Alice", u""), 0);
    // Registry names match in any letter case, so a plain lookup of "alice" would find "Alice";
    // the function must also compare the spelling.
    EXPECT_EQ(IsAccountAllowed(u"alice", u""), 0);
    EXPECT_EQ(IsAccountAllowed(u"Alice", u""), 1);
    EXPECT_EQ(ValueBytes(AllowKey, u"Alice").size(), 4u);
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(ServiceKeysTest, AddingAgainRewritesTheValue) {
    EXPECT_EQ(AddAllowedAccount(u"alice", u""), 0);
    const std::vector<uint8_t> first = ValueBytes(AllowKey, u"alice");
    EXPECT_EQ(AddAllowedAccount(u"alice", u""), 0);
    // The second add must store different bytes, so a name already present is not skipped.
    EXPECT_NE(ValueBytes(AllowKey, u"alice"), first);
    EXPECT_EQ(IsAccountAllowed(u"alice", u""), 1);
}

TEST_F(ServiceKeysTest, RemoveAllowedAccount) {
    EXPECT_EQ(AddAllowedAccount(u"alice", u""), 0);
    EXPECT_EQ(RemoveAllowedAccount(u"alice", u""), 0);
    EXPECT_EQ(IsAccountAllowed(u"alice", u""), 0);
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_EQ(RemoveAllowedAccount(u"alice", u""), 1);
    EXPECT_EQ(TakeMessages(), Texts{ErrorText(u"RS0039")});
}

TEST_F(ServiceKeysTest, AllowFailures) {
    // Each function has its own code for each step that fails. Removal gives RS0037 for the
    // unreachable computer, RS0038 for the missing Allow key and RS0039 for the missing value.
    EXPECT_EQ(IsAccountAllowed(u"alice", FarComputer), 0);
    EXPECT_EQ(TakeMessages(), Texts{ErrorText(u"RS0007")});
    EXPECT_EQ(AddAllowedAccount(u"alice", FarComputer), 1);
    EXPECT_EQ(TakeMessages(), Texts{ErrorText(u"RS0034")});
    EXPECT_EQ(RemoveAllowedAccount(u"alice", FarComputer), 1);
    EXPECT_EQ(TakeMessages(), Texts{ErrorText(u"RS0037")});

    // Without Allow nothing creates it.
    DeleteTree(AllowKey);
    EXPECT_EQ(IsAccountAllowed(u"alice", u""), 0);
    EXPECT_EQ(TakeMessages(), Texts{ErrorText(u"RS0008")});
    EXPECT_EQ(AddAllowedAccount(u"alice", u""), 1);
    EXPECT_EQ(TakeMessages(), Texts{ErrorText(u"RS0035")});
    EXPECT_EQ(RemoveAllowedAccount(u"alice", u""), 1);
    EXPECT_EQ(TakeMessages(), Texts{ErrorText(u"RS0038")});
    EXPECT_FALSE(KeyExists(AllowKey));
}

TEST_F(ServiceKeysTest, LocalComputerName) {
    std::u16string name = u"unchanged";
    EXPECT_EQ(GetLocalComputerName(name), 1);
    EXPECT_EQ(name, LocalName);
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(ServiceKeysTest, LocalComputerNameFailures) {
    std::u16string name = u"unchanged";
    // The value goes before its key, since DeleteValue needs the key to open; the two states give
    // different codes.
    DeleteValue(ComputerNameKey, ComputerNameValue);
    EXPECT_EQ(GetLocalComputerName(name), 0);
    EXPECT_EQ(TakeMessages(), Texts{ErrorText(u"RS0010")});
    DeleteTree(ComputerNameKey);
    EXPECT_EQ(GetLocalComputerName(name), 0);
    EXPECT_EQ(TakeMessages(), Texts{ErrorText(u"RS0009")});
    EXPECT_EQ(name, u"unchanged");
}

TEST(MarkerContent, TwoRandNumbersCutTo16BitsFirstInTheUpperHalf) {
    std::srand(77);
    // Two statements fix which call comes first; within one expression the order would be
    // unspecified. For example, 0x12345 and then 7 give 0x2345 and 0x0007, joined as 0x23450007.
    uint32_t high = static_cast<uint32_t>(std::rand()) & 0xFFFF;
    uint32_t low = static_cast<uint32_t>(std::rand()) & 0xFFFF;
    std::srand(77);
    EXPECT_EQ(MakeMarkerContent(), (high << 16) | low);
}

} // namespace
