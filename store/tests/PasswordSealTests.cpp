/*
 * Exercises how an entry's password is sealed for the computer's public key on saving, and opened
 * again only in a process that has turned opening on. The fixture makes the key pair first; the
 * tests then save entries of alice through CTabEntry and look at the raw registry values, at the
 * files under the root or at a fresh load. Opening is turned on only inside child processes, which
 * read the same root, so the test process itself goes on seeing sealed text. The tests at the end
 * call the sealing routines directly, without the fixture.
 */
#include "StoreFixture.h"

#include "platform/common/Text.h"
#include "store/EntryRegistry.h"
#include "store/TabEntry.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sodium.h>

namespace {

using Texts = std::vector<std::u16string>;

// The letters outside ASCII have different bytes in UTF-8 and UTF-16, so the search for the clear
// text has to look for both forms.
const std::u16string ClearPassword = u"Tr0ub4dor&3-Pässwörd";

// Low byte first, as the registry stores text: U+00E4 gives E4 00. No terminator is added, so the
// bytes also match in the middle of a longer text.
std::vector<uint8_t> Utf16Bytes(const std::u16string& text) {
    std::vector<uint8_t> bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return bytes;
}

// An empty needle counts as found in any haystack that has bytes, so a false result means
// something only for a needle with content.
bool Contains(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

// Runs `check` in a child process that has turned password opening on, as
// the service does; this process stays an editor.
void ExpectAsService(const std::function<bool()>& check) {
    // The result comes back only as the exit status, 0 for true. A failed EXPECT inside `check`
    // would not reach the parent's results, which is why checks return a bool.
    EXPECT_EXIT(
        {
            EnablePasswordOpening();
            std::exit(check() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

class PasswordSealTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        // Needed before an entry with a password is saved: without the public value SaveEntry
        // refuses it.
        ASSERT_EQ(EnsurePasswordKeyPair(), 0);
    }

    int Save(CTabEntry& tab, CCronEntry& entry, const std::u16string& computer = u"") {
        return tab.SaveEntry(entry, computer);
    }

    // An entry of alice with a typed password, saved.
    uint32_t SaveTyped(const std::u16string& password) {
        CTabEntry tab;
        tab.AccountName = u"alice";
        tab.AddNewEntry(std::make_unique<CCronEntry>());
        CCronEntry& entry = *tab.EntryList.back();
        entry.CmdString = u"sync";
        entry.Impersonate = 1;
        entry.UserName = u"alice";
        entry.Password = password;
        // EXPECT and not ASSERT, because an ASSERT returns without a value and cannot stand in a
        // function that returns a number.
        EXPECT_EQ(Save(tab, entry), 0);
        return entry.EntryNumber;
    }

    // A new entry of alice with only a password, saved into `tab`; the result.
    int SaveNew(CTabEntry& tab, const std::u16string& password) {
        // The tab belongs to the caller, so a test can change the entry after a refused save and
        // save it once more.
        tab.AccountName = u"alice";
        tab.AddNewEntry(std::make_unique<CCronEntry>());
        tab.EntryList.back()->Password = password;
        return Save(tab, *tab.EntryList.back());
    }

    // Reads the value itself instead of going through LoadEntries, so the result is the text as
    // stored, whether or not this process may open it.
    std::u16string StoredPassword(uint32_t number) const {
        std::vector<uint8_t> bytes = ValueBytes(EntryPath(u"alice", number), u"Password");
        return platform::DecodeRegString(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }

    // Static, so that the capture-free lambdas run in the child can call it. The count is compared
    // first: with no entry loaded, && stops before front() touches an empty list. `sealed` is 1
    // where the text is expected to stay sealed and 0 where it is clear.
    static bool LoadedPasswordIs(const std::u16string& expected, uint32_t sealed) {
        CTabEntry tab;
        tab.AccountName = u"alice";
        return tab.LoadEntries(u"") == 1 && tab.EntryList.front()->Password == expected &&
               tab.EntryList.front()->PasswordSealed == sealed;
    }
};

TEST_F(PasswordSealTest, KeyPairIsASecretFileAndAPublicValue) {
    namespace fs = std::filesystem;
    const fs::path secret = PasswordSecretFile();
    EXPECT_EQ(secret, fs::path(m_root) / "secret" / "kelvand2-password.key");
    ASSERT_TRUE(fs::exists(secret));
    EXPECT_EQ(fs::file_size(secret), 32u);
    // The mask leaves just the read, write and execute bits, which must be exactly 0600.
    EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // For the directory only the bits of group and others matter; the owner's are not compared.
    EXPECT_EQ(fs::status(secret.parent_path()).permissions() &
                  (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);

    const std::vector<uint8_t> publicKey = ValueBytes(ServiceKey, u"PasswordKey");
    EXPECT_EQ(publicKey.size(), 32u);
    PasswordPublicKey read;
    // Here 1 is success, while EnsurePasswordKeyPair reports success as 0.
    EXPECT_EQ(GetPasswordPublicKey(u"", read), 1);
    EXPECT_TRUE(std::equal(read.begin(), read.end(), publicKey.begin()));

    // Again: nothing changes. Without the public value: made again from
    // the same secret.
    EXPECT_EQ(EnsurePasswordKeyPair(), 0);
    EXPECT_EQ(ValueBytes(ServiceKey, u"PasswordKey"), publicKey);
    DeleteValue(ServiceKey, u"PasswordKey");
    EXPECT_EQ(EnsurePasswordKeyPair(), 0);
    // The same bytes as before show that the public key was derived from the kept secret. A newly
    // generated pair would make the passwords already sealed unusable.
    EXPECT_EQ(ValueBytes(ServiceKey, u"PasswordKey"), publicKey);
    EXPECT_TRUE(TakeMessages().empty());

    // A secret file that others were let read is closed again.
    fs::permissions(secret, fs::perms::others_read, fs::perm_options::add);
    // The added bit made the mode 0604; the call must bring it back to 0600 without being asked to
    // create anything.
    EXPECT_EQ(EnsurePasswordKeyPair(), 0);
    EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(PasswordSealTest, UnreachableComputerHasNoPublicKey) {
    PasswordPublicKey key;
    // The failure is told only by the result 0; no message box is shown, so a caller that needs
    // the key has to report it.
    EXPECT_EQ(GetPasswordPublicKey(FarComputer, key), 0);
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(PasswordSealTest, StoredFormHoldsNoClearPassword) {
    const uint32_t number = SaveTyped(ClearPassword);
    const std::u16string stored = StoredPassword(number);
    // rfind with position 0 can match only at the very start, so this is a test for the prefix.
    EXPECT_EQ(stored.rfind(SealedPasswordPrefix, 0), 0u);
    EXPECT_TRUE(IsSealedPassword(stored));
    // NUL is the terminator of a string value, so one inside the sealed text could cut it short.
    EXPECT_EQ(stored.find(u'\0'), std::u16string::npos);

    // Nowhere under the computer's root, in either encoding, not even in
    // the database's journal.
    const std::vector<uint8_t> utf16 = Utf16Bytes(ClearPassword);
    const std::string utf8 = platform::ToUtf8(ClearPassword);
    const std::vector<uint8_t> utf8Bytes(utf8.begin(), utf8.end());
    for (const auto& file : std::filesystem::recursive_directory_iterator(m_root)) {
        if (!file.is_regular_file())
            continue;
        // Binary mode, so that the bytes are compared exactly as they lie on disk.
        std::ifstream in(file.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        EXPECT_FALSE(Contains(bytes, utf16)) << file.path();
        EXPECT_FALSE(Contains(bytes, utf8Bytes)) << file.path();
    }
}

TEST_F(PasswordSealTest, EditorKeepsTheSealedTextTheServiceOpensIt) {
    const uint32_t number = SaveTyped(ClearPassword);
    const std::u16string stored = StoredPassword(number);
    // Opening is off in this process, so the load hands out the stored text as it is, with
    // PasswordSealed at 1.
    EXPECT_TRUE(LoadedPasswordIs(stored, 1));
    ExpectAsService([] { return LoadedPasswordIs(ClearPassword, 0); });
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(PasswordSealTest, UnchangedPasswordSurvivesAnEdit) {
    const uint32_t number = SaveTyped(ClearPassword);
    const std::u16string stored = StoredPassword(number);

    CTabEntry tab;
    tab.AccountName = u"alice";
    ASSERT_EQ(tab.LoadEntries(u""), 1);
    CCronEntry& entry = *tab.EntryList.front();
    entry.CmdString = u"sync --changed";
    ASSERT_EQ(Save(tab, entry), 0);
    // The loaded entry carries the sealed text and PasswordSealed 1, and the save writes that text
    // back. Equality proves it was not sealed again, since sealing the same password twice gives
    // different texts.
    EXPECT_EQ(StoredPassword(number), stored);
    ExpectAsService([] { return LoadedPasswordIs(ClearPassword, 0); });

    // Retyped: sealed anew, and the new one opens.
    entry.Password = u"new one";
    // The flag has to be cleared together with the new text: it is what tells the save that
    // Password now holds clear text to be sealed.
    entry.PasswordSealed = 0;
    ASSERT_EQ(Save(tab, entry), 0);
    EXPECT_NE(StoredPassword(number), stored);
    ExpectAsService([] { return LoadedPasswordIs(u"new one", 0); });
}

TEST_F(PasswordSealTest, EmptyPasswordIsStoredEmpty) {
    const uint32_t number = SaveTyped(u"");
    // Two zero bytes are just the UTF-16 terminator: an empty password gets no prefix and no
    // sealed box, so it loads as unsealed in editor and service alike.
    EXPECT_EQ(ValueBytes(EntryPath(u"alice", number), u"Password"), (std::vector<uint8_t>{0, 0}));
    EXPECT_TRUE(LoadedPasswordIs(u"", 0));
    ExpectAsService([] { return LoadedPasswordIs(u"", 0); });
}

TEST_F(PasswordSealTest, EveryCodeUnitComesBackWhole) {
    // Code units a stored text could not hold or that the old scramble
    // would have turned into its terminator.
    std::u16string odd = u"a";
    for (char16_t c :
         {char16_t(0), char16_t(0xFF01), char16_t(0xFFFF), char16_t(0xD800), char16_t(1)})
        odd.push_back(c);
    // The closing letter makes a cut visible: a text that ended at the NUL would come back as "a"
    // and not as all seven code units.
    odd += u"z";
    SaveTyped(odd);
    ExpectAsService([odd] { return LoadedPasswordIs(odd, 0); });
}

TEST_F(PasswordSealTest, RefusedWithoutAPublicKeyBeforeAnythingIsWritten) {
    DeleteValue(ServiceKey, u"PasswordKey");
    CTabEntry tab;
    EXPECT_EQ(SaveNew(tab, ClearPassword), 1);
    CCronEntry& entry = *tab.EntryList.back();
    // Messages() gives the whole requests, with caption and buttons, where TakeMessages() gives
    // only texts. The later TakeMessages() empties the list, so the last check sees only the boxes
    // of the second save.
    std::vector<platform::MessageRequest> boxes = m_messages.Messages();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(u"no password key"), std::u16string::npos);
    EXPECT_EQ(boxes[0].caption, u"kelvedit");
    EXPECT_EQ(boxes[0].buttons, platform::MessageButtons::Ok);
    // Neither the account's key nor its marker may be there, so the missing public key has to be
    // noticed before the first write.
    EXPECT_FALSE(KeyExists(AccountPath(u"alice")));
    EXPECT_FALSE(ValueExists(EntriesKey, u"alice"));
    TakeMessages();

    // No password needs no key.
    entry.Password.clear();
    EXPECT_EQ(Save(tab, entry), 0);
    EXPECT_TRUE(TakeMessages().empty());
}

// A public key one byte short or long is no key: the write is refused as
// without one, and nothing is written.
TEST_F(PasswordSealTest, APublicKeyOfTheWrongLengthIsNoKey) {
    for (size_t length : {31u, 33u}) {
        SCOPED_TRACE(length);
        // The lengths lie on either side of the valid 32. As each refused save leaves no account
        // behind, the second round starts from the same state as the first.
        SetBinary(ServiceKey, PasswordKeyValue, std::vector<uint8_t>(length, 0x42));
        CTabEntry tab;
        EXPECT_EQ(SaveNew(tab, ClearPassword), 1);
        Texts texts = TakeMessages();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NE(texts[0].find(u"no password key"), std::u16string::npos);
        EXPECT_FALSE(KeyExists(AccountPath(u"alice")));
        EXPECT_FALSE(ValueExists(EntriesKey, u"alice"));
        PasswordPublicKey key;
        EXPECT_EQ(GetPasswordPublicKey(u"", key), 0);
    }
}

// A secret key file one byte short or long does not load, and is kept as it
// is: the passwords sealed for the real key may still be saved with it.
TEST_F(PasswordSealTest, ASecretFileOfTheWrongLengthFailsAndIsLeftAsItIs) {
    for (size_t length : {31u, 33u}) {
        SCOPED_TRACE(length);
        const std::string bad(length, '\x5a');
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before the next call reads it.
        std::ofstream(PasswordSecretFile(), std::ios::binary | std::ios::trunc) << bad;
        const std::vector<uint8_t> publicKey = ValueBytes(ServiceKey, PasswordKeyValue);
        EXPECT_EQ(EnsurePasswordKeyPair(), 1);
        // Run with opening on, so that opening being off cannot be the reason why the load fails.
        // The key object must also stay unloaded.
        ExpectAsService([] {
            PasswordKeyPair keys;
            return LoadPasswordKeyPair(keys) == 1 && !keys.IsLoaded();
        });
        std::ifstream in(PasswordSecretFile(), std::ios::binary);
        const std::string kept((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(kept, bad);
        // The public value still belongs to the real secret, so it must not be replaced by one
        // that fits the bad file.
        EXPECT_EQ(ValueBytes(ServiceKey, PasswordKeyValue), publicKey);
    }
}

TEST_F(PasswordSealTest, SealedTextIsRefusedForAnotherKey) {
    const uint32_t number = SaveTyped(ClearPassword);
    CTabEntry tab;
    tab.AccountName = u"alice";
    // Loaded before the key is exchanged, so the entry holds text sealed for the old key.
    ASSERT_EQ(tab.LoadEntries(u""), 1);
    CCronEntry& entry = *tab.EntryList.front();

    // The computer's key has been made anew since the password was sealed.
    PasswordKeyPair other;
    ASSERT_TRUE(other.Generate());
    SetBinary(ServiceKey, u"PasswordKey",
              std::vector<uint8_t>(other.PublicKey().begin(), other.PublicKey().end()));
    const std::vector<uint8_t> before = ValueBytes(EntryPath(u"alice", number), u"Password");
    entry.CmdString = u"changed";
    // This process cannot open the text to seal it for the new key, so the save fails as a whole,
    // the changed command included.
    EXPECT_EQ(Save(tab, entry), 1);
    Texts texts = TakeMessages();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find(u"type the password again"), std::u16string::npos);
    // Four code units and the terminator make 5 * 2 = 10 bytes. "changed" would take 8 * 2 = 16,
    // so the old command is still there.
    EXPECT_EQ(ValueBytes(EntryPath(u"alice", number), u"CmdString").size(), 10u); // "sync"
    EXPECT_EQ(ValueBytes(EntryPath(u"alice", number), u"Password"), before);
}

TEST_F(PasswordSealTest, ServiceKeepsAPasswordSealedForAnotherKeySealed) {
    PasswordKeyPair other;
    ASSERT_TRUE(other.Generate());
    std::u16string foreign = ClearPassword;
    ASSERT_EQ(ScramblePassword(foreign, other.PublicKey()), 0);
    CTabEntry tab;
    tab.AccountName = u"alice";
    tab.AddNewEntry(std::make_unique<CCronEntry>());
    CCronEntry& entry = *tab.EntryList.back();
    entry.Password = foreign;
    entry.PasswordSealed = 1;
    // The save accepts sealed text only if it fits the computer's current public value, so the
    // other key is put there for the time of the save.
    SetBinary(ServiceKey, u"PasswordKey",
              std::vector<uint8_t>(other.PublicKey().begin(), other.PublicKey().end()));
    ASSERT_EQ(Save(tab, entry), 0);
    ASSERT_EQ(EnsurePasswordKeyPair(), 0); // puts the computer's own key back
    // Opening is on, but the secret does not fit: the entry still loads, with its text untouched
    // and marked as sealed.
    ExpectAsService([foreign] { return LoadedPasswordIs(foreign, 1); });
}

TEST(PasswordRoutines, ScrambleThenUnscrambleOnlyWhenOpeningIsOn) {
    PasswordKeyPair keys;
    ASSERT_TRUE(keys.Generate());
    std::u16string text = ClearPassword;
    ASSERT_EQ(ScramblePassword(text, keys.PublicKey()), 0);
    EXPECT_TRUE(IsSealedFor(text, keys.PublicKey()));
    PasswordKeyPair other;
    ASSERT_TRUE(other.Generate());
    EXPECT_FALSE(IsSealedFor(text, other.PublicKey()));

    // Sealing twice gives two different texts.
    std::u16string again = ClearPassword;
    ASSERT_EQ(ScramblePassword(again, keys.PublicKey()), 0);
    // Equal passwords therefore cannot be recognised by comparing their stored texts.
    EXPECT_NE(again, text);

    const std::u16string sealed = text;
    // With opening off even the right key pair gives 1, and the text is left as it was.
    EXPECT_EQ(UnscramblePassword(text, keys), 1);
    EXPECT_EQ(text, sealed);
    PasswordKeyPair loaded;
    EXPECT_EQ(LoadPasswordKeyPair(loaded), 1);

    // The damaged copy swaps its middle character between A and B, so it always differs yet
    // remains base64. The 20 code units make a blob of 16 + 48 + 40 = 104 bytes, or 140
    // characters, so the middle lies in the box, past the key id, and opening the box has to fail.
    // Refused text must come back unchanged.
    EXPECT_EXIT(
        {
            EnablePasswordOpening();
            std::u16string t = sealed;
            std::u16string damaged = sealed;
            damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == u'A' ? u'B' : u'A';
            std::u16string foreign = sealed;
            bool ok = UnscramblePassword(t, keys) == 0 && t == ClearPassword &&
                      UnscramblePassword(damaged, keys) == 1 &&
                      UnscramblePassword(foreign, other) == 1 && foreign == sealed;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(PasswordRoutines, MalformedTextsAreNotSealed) {
    // The cases lack the prefix, the data or valid base64; the last is valid base64, but its four
    // characters hold only 3 bytes.
    for (const char16_t* text : {u"", u"sealed1:", u"sealed1:!!!!", u"hunter2", u"sealed1:QUJD"})
        EXPECT_FALSE(IsSealedPassword(text)) << platform::ToUtf8(text);
}

// The stored form of `bytes` zero bytes: base64 of zeros is all 'A'.
std::u16string SealedFormOfZeros(size_t bytes) {
    // For 63 bytes this adds 21 * 4 = 84 characters and no padding; for 64 bytes one byte is left
    // over, and "AA==" brings it to 88.
    std::u16string text = SealedPasswordPrefix;
    text.append(bytes / 3 * 4, u'A');
    if (bytes % 3 == 1)
        text += u"AA==";
    else if (bytes % 3 == 2)
        text += u"AAA=";
    return text;
}

// A key id (16 bytes) and a sealed box (48 bytes and the clear text) are the
// least a sealed password holds.
TEST(PasswordRoutines, ASealedTextHoldsAtLeastAKeyIdAndAnEmptyBox) {
    EXPECT_FALSE(IsSealedPassword(SealedFormOfZeros(63)));
    // 16 + 48 = 64 bytes with no clear text are enough. Only the form is judged here: no key is
    // given and nothing is opened.
    EXPECT_TRUE(IsSealedPassword(SealedFormOfZeros(64)));
}

// A box whose clear text has an odd number of bytes cannot hold UTF-16: it
// is not opened, and the text stays sealed.
TEST(PasswordRoutines, ABoxOfAnOddNumberOfBytesIsRefusedAndStaysSealed) {
    PasswordKeyPair keys;
    ASSERT_TRUE(keys.Generate());
    // Libsodium must be initialised before its other calls; 0 and 1 (already done) are both fine,
    // and only a negative result is a failure.
    ASSERT_GE(sodium_init(), 0);
    // Made as the sealing makes its blob: the key's id, then the box.
    const uint8_t clear[3] = {'a', 0, 'b'};
    // 16 + 48 + 3 = 67 bytes, above the least length, while the 3 clear bytes are one and a half
    // code units.
    std::vector<uint8_t> blob(16 + crypto_box_SEALBYTES + sizeof clear);
    crypto_generichash(blob.data(), 16, keys.PublicKey().data(), keys.PublicKey().size(), nullptr,
                       0);
    ASSERT_EQ(crypto_box_seal(blob.data() + 16, clear, sizeof clear, keys.PublicKey().data()), 0);
    // The macro's length includes the terminator: 67 bytes need 92 characters and get 93. The
    // resize below cuts the string at that NUL, which would otherwise end up in the sealed text.
    std::string base64(sodium_base64_ENCODED_LEN(blob.size(), sodium_base64_VARIANT_ORIGINAL), 0);
    sodium_bin2base64(base64.data(), base64.size(), blob.data(), blob.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    base64.resize(base64.find('\0'));
    const std::u16string sealed = SealedPasswordPrefix + platform::FromUtf8(base64);
    // Makes sure that prefix, length and key id are right, so that the refusal below is due to the
    // odd clear text.
    ASSERT_TRUE(IsSealedFor(sealed, keys.PublicKey()));

    EXPECT_EXIT(
        {
            EnablePasswordOpening();
            std::u16string text = sealed;
            std::exit(UnscramblePassword(text, keys) == 1 && text == sealed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
