// Users who are not administrators keep their own schedules through the
// service's users' door, as crontab lets them: under the real platformd and
// kelvand2, each edits its own with `kelvantab -e`, the lines run at their
// minute as that account, and neither reaches the other's.
#include "ManagedComputer.h"
#include "TabRunner.h"
#include "TestUser.h"

#include "platform/common/Text.h"
#include "platform/eventlog/EventLog.h"
#include "platform/pipes/NamedPipe.h"
#include "platform/remote/Computer.h"
#include "service/Messages.h"
#include "store/ControlClient.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

using platform::Succeeded;

// An account with a home of its own in the test's folder.
class Owner {
public:
    explicit Owner(const std::string& folder) {
        m_name = UniqueAccountName();
        m_home = folder + "/home-" + m_name;
        m_created = RunShellWithRetries("useradd -m -d " + m_home + " -s /bin/bash " + m_name +
                                        " >/dev/null 2>&1");
    }
    ~Owner() { RunShellWithRetries("userdel -r " + m_name + " >/dev/null 2>&1"); }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

    bool IsCreated() const { return m_created; }
    const std::string& Name() const { return m_name; }
    const std::string& Home() const { return m_home; }

private:
    std::string m_name;
    std::string m_home;
    bool m_created = false;
};

class OwnSchedule : public ManagedComputer {
protected:
    // The service up, with the test's folders open to its users.
    bool Start(const std::string& fakeTime = "") {
        if (!StartManager(fakeTime) || !InstallAndStart())
            return false;
        // Theirs to pass, not to write: a root others may write is not trusted.
        using std::filesystem::perms;
        const perms passable = perms::owner_all | perms::group_read | perms::group_exec |
                               perms::others_read | perms::others_exec;
        std::filesystem::permissions(m_root, passable);
        std::filesystem::permissions(m_work, passable);
        return true;
    }

    // kelvantab run as `user`, with `editor` (a script) as its editor.
    TabResult As(const Owner& user, const std::vector<std::string>& arguments,
                 const std::string& input = "", const std::string& editor = "") const {
        std::string prefix = "PLATFORM_ROOT=" + ShellQuoted(m_root) + " runuser -u " + user.Name() +
                             " -- env HOME=" + ShellQuoted(user.Home());
        if (!editor.empty())
            prefix += " VISUAL=" + ShellQuoted(editor);
        return RunTab(arguments, input, prefix);
    }

    // An editor that replaces the file with `lines`.
    std::string EditorWriting(const std::string& name, const std::string& lines) const {
        const std::string path = m_work + "/" + name;
        WriteText(path, "#!/bin/sh\ncat > \"$1\" <<'LINES'\n" + lines + "LINES\n");
        std::filesystem::permissions(path, std::filesystem::perms::all);
        return path;
    }

    void SetSetting(const std::string& line) const {
        std::ofstream(m_root + "/platform.conf", std::ios::app) << line << "\n";
    }

    size_t ChangeRecordsOf(const std::string& name) const {
        size_t count = 0;
        for (const auto& record : ServiceEvents()) {
            std::u16string text;
            if (record.eventId == MsgUserChangedSchedule &&
                Succeeded(platform::FormatEventText(record, text)) &&
                text.find(platform::FromUtf8(name + " changed the schedule of account " + name)) !=
                    std::u16string::npos)
                ++count;
        }
        return count;
    }
};

TEST_F(OwnSchedule, EachUserEditsAndRunsOnlyTheirOwnSchedule) {
    Owner alice(m_work), bob(m_work), carol(m_work);
    ASSERT_TRUE(alice.IsCreated() && bob.IsCreated() && carol.IsCreated());
    ASSERT_TRUE(Start("2026-01-05 10:30:20"));
    ASSERT_EQ(RunTab({"allow", alice.Name()}).status, 0);
    ASSERT_EQ(RunTab({"allow", bob.Name()}).status, 0);

    // Each edits with -e; the service takes the change by itself.
    for (const Owner* user : {&alice, &bob}) {
        const std::string editor = EditorWriting("editor-" + user->Name(),
                                                 "# who I am\n31 10 * * * id -un > $HOME/seen\n");
        const TabResult edited = As(*user, {"-e"}, "", editor);
        ASSERT_EQ(edited.status, 0) << edited.err;
    }
    for (const Owner* user : {&alice, &bob}) {
        const std::string seen = user->Home() + "/seen";
        ASSERT_TRUE(Eventually([&] { return !FirstLine(seen).empty(); }, 60000)) << seen;
        EXPECT_EQ(FirstLine(seen), user->Name());
    }
    EXPECT_EQ(ChangeRecordsOf(alice.Name()), 1u);
    const TabResult listed = As(alice, {"-l"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("# who I am\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("\n31 10 * * * id -un > $HOME/seen\n"), std::string::npos);
    EXPECT_EQ(listed.out.find(bob.Name()), std::string::npos) << listed.out;

    // Another account, an existing one or not, gets the same refusal.
    for (const std::string& other : {bob.Name(), std::string("nosuch") + alice.Name()}) {
        for (const std::vector<std::string>& command :
             std::vector<std::vector<std::string>>{{"list", other},
                                                   {"run", other, "1"},
                                                   {"remove", other, "1"},
                                                   {"history", other}}) {
            const TabResult refused = As(alice, command);
            EXPECT_EQ(refused.status, 1) << command[0];
            EXPECT_EQ(refused.out, "") << command[0];
            EXPECT_NE(refused.err.find("your own schedule only"), std::string::npos)
                << command[0] << ": " << refused.err;
        }
    }
    // More than a user's entry may be is refused, and nothing changes.
    const struct {
        std::vector<std::string> arguments;
        const char* why;
    } asksForMore[] = {
        {{"add", "* * * * *", "true", "--run-as", bob.Name(), "--password-stdin"}, "run as you"},
        {{"add", "* * * * *", "true", "--priority", "realtime"}, "normal or idle"},
        {{"add", "* * * * *", "true", "--interact"}, "desktop"},
        {{"allow", bob.Name()}, "your own schedule only"},
        {{"allow", alice.Name()}, "only an administrator"},
    };
    for (const auto& c : asksForMore) {
        const TabResult refused = As(alice, c.arguments, "secret\n");
        EXPECT_EQ(refused.status, 1) << c.arguments[0];
        EXPECT_NE(refused.err.find(c.why), std::string::npos) << refused.err;
    }
    EXPECT_EQ(As(alice, {"-l"}).out, listed.out);
    // Her own runs she sees and starts; bob's she does not see.
    const TabResult ran = As(alice, {"run", "1"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    const TabResult history = As(alice, {"history", "--json"});
    EXPECT_EQ(history.status, 0) << history.err;
    EXPECT_NE(history.out.find(alice.Name()), std::string::npos) << history.out;
    EXPECT_EQ(history.out.find(bob.Name()), std::string::npos) << history.out;

    // An account not on the Allow list is told how it gets there.
    const TabResult notAllowed = As(carol, {"-l"});
    EXPECT_EQ(notAllowed.status, 1);
    EXPECT_NE(notAllowed.err.find("You are not allowed to have a schedule on "), std::string::npos)
        << notAllowed.err;
    EXPECT_NE(notAllowed.err.find("`kelvantab allow " + carol.Name() + "`"), std::string::npos);

    // -r takes the whole schedule; the administrator's view agrees.
    const TabResult removed = As(alice, {"-r"});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(RunTab({"list", alice.Name()}).out.find("id -un"), std::string::npos);
    EXPECT_NE(RunTab({"list", bob.Name()}).out.find("id -un"), std::string::npos);

    // Turned off, the door refuses everybody.
    SetSetting("self_service=none");
    const TabResult off = As(bob, {"-l"});
    EXPECT_EQ(off.status, 1);
    EXPECT_NE(off.err.find("You are not allowed to have a schedule on "), std::string::npos)
        << off.err;
}

// Hostile requests on the users' door: too many entries, a command past its
// bound, malformed messages and hundreds of connections at once.
// Each is refused or bounded, the service serves on, and an administrator's
// calls on the control pipe stay fast meanwhile.
TEST_F(OwnSchedule, HostileRequestsAreBoundedAndAdministratorsStayServed) {
    Owner mallory(m_work);
    ASSERT_TRUE(mallory.IsCreated());
    ASSERT_TRUE(Start());
    ASSERT_EQ(RunTab({"allow", mallory.Name()}).status, 0);
    SetSetting("self_service.max_entries=5");

    std::string many;
    for (int i = 0; i < 6; ++i)
        many += "0 4 * * * true " + std::to_string(i) + "\n";
    const TabResult tooMany = As(mallory, {"import", "-"}, many);
    EXPECT_EQ(tooMany.status, 1);
    EXPECT_NE(tooMany.err.find("at most 5 entries"), std::string::npos) << tooMany.err;
    const TabResult huge =
        As(mallory, {"import", "-"}, "0 4 * * * echo " + std::string(70 * 1024, 'x') + "\n");
    EXPECT_NE(huge.status, 0);
    EXPECT_EQ(RunTab({"list", mallory.Name()}).out.find("true"), std::string::npos);

    // Malformed messages, straight at the door.
    const std::vector<std::vector<uint8_t>> malformed = {
        {},
        {4, 0, 0, 0},
        {4, 0, 0, 0, 8, 0, 0, 0, 0xff, 0xff, 0xff, 0xff},
        std::vector<uint8_t>(MaxSelfRequestSize + 100, 0x41)};
    for (const std::vector<uint8_t>& message : malformed) {
        std::vector<uint8_t> answer(MaxControlReplySize);
        uint32_t read = 0;
        platform::CallNamedPipe(ControlUsersPipeName, message.data(),
                                static_cast<uint32_t>(message.size()), answer.data(),
                                MaxControlReplySize, read, 5000);
    }

    // Five hundred connections at once from the user, each a message the
    // door cannot take (80 zero bytes: no version).
    const std::string flood = "for i in $(seq 500); do '" + std::string(KV_BIN_DIR) +
                              "/pipe_call' $(id -u " + mallory.Name() +
                              ") '\\\\.\\pipe\\kelvand2.users' 5000 >/dev/null & done; wait";
    std::thread flooding(
        [&] { RunShell("PLATFORM_ROOT=" + ShellQuoted(m_root) + " sh -c " + ShellQuoted(flood)); });
    std::vector<double> ms;
    for (int i = 0; i < 200; ++i) {
        ControlRequest clock;
        clock.kind = ControlKind::Clock;
        ControlReply reply;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(Succeeded(CallControlPipe(platform::LocalComputerName(), clock, reply)));
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    flooding.join();
    std::sort(ms.begin(), ms.end());
    RecordProperty("AdminClockMedianMs", std::to_string(ms[ms.size() / 2]));
    RecordProperty("AdminClockP99Ms", std::to_string(ms[ms.size() * 99 / 100]));
    std::printf("administrator's Clock under the flood: median %.3f ms, p99 %.3f ms, max %.3f ms\n",
                ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back());
    // Generous on a loaded machine; the users' door queues the flood, not
    // the administrators' pipe.
    EXPECT_LT(ms[ms.size() * 99 / 100], 500.0);

    // The door serves on.
    EXPECT_TRUE(Eventually([&] { return As(mallory, {"-l"}).status == 0; }, 60000));
}

} // namespace
