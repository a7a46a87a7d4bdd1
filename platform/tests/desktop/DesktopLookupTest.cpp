// The choice of the interactive desktop, tried on tables of settings and of
// what the system tells: logind's sessions, X servers, accounts and files.
#include "platform/desktop/Desktop.h"
#include "platform/desktop/DesktopLookup.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using platform::DesktopAccount;
using platform::DesktopSettings;
using platform::InteractiveDesktop;
using platform::LogindSession;
using platform::XServer;

// A machine as a table: alice (1000) and bob (1001) have homes; the files
// and folders are the ones the table names.
struct Machine {
    bool logind = false;
    std::vector<LogindSession> sessions;
    std::vector<XServer> servers;
    std::map<std::string, uint32_t> files;                        // path: owner
    std::map<std::string, std::vector<std::string>> folders = {}; // path: names
    std::vector<uint32_t> terminals = {}; // the accounts logged on at a local terminal
};

class FakeFacts : public platform::DesktopFacts {
public:
    explicit FakeFacts(Machine machine) : m_machine(std::move(machine)) {}
    bool LogindRuns() override { return m_machine.logind; }
    std::vector<LogindSession> Sessions() override { return m_machine.sessions; }
    std::vector<XServer> XServers() override { return m_machine.servers; }
    bool AccountByName(const std::string& name, DesktopAccount& account) override {
        for (const DesktopAccount& known : kAccounts) {
            if (known.name == name) {
                account = known;
                return true;
            }
        }
        return false;
    }
    bool AccountByUid(uint32_t uid, DesktopAccount& account) override {
        for (const DesktopAccount& known : kAccounts) {
            if (known.uid == uid) {
                account = known;
                return true;
            }
        }
        return false;
    }
    bool OwnerOf(const std::string& path, uint32_t& uid) override {
        auto found = m_machine.files.find(path);
        if (found == m_machine.files.end()) {
            return false;
        }
        uid = found->second;
        return true;
    }
    std::vector<std::string> FolderEntries(const std::string& folder) override {
        auto found = m_machine.folders.find(folder);
        return found == m_machine.folders.end() ? std::vector<std::string>{} : found->second;
    }
    std::vector<uint32_t> LocalTerminalUsers() override { return m_machine.terminals; }
    bool IsNormalAccount(uint32_t uid) override { return uid >= 1000 && uid <= 60000; }

private:
    // The accounts are the same for every row. Uid 110, used by the greeter session, is
    // deliberately in none of them.
    inline static const DesktopAccount kAccounts[] = {
        {"root", 0, "/root"}, {"alice", 1000, "/home/alice"}, {"bob", 1001, "/home/bob"}};
    Machine m_machine;
};

// The defaults describe a session that qualifies as a desktop: local, on seat0, of class user and
// active. A row then spells out just what differs. An inactive session gets the state "online", so
// the flag and the state never contradict each other.
LogindSession Session(const std::string& id, uint32_t uid, const std::string& type,
                      bool active = true, const std::string& display = "") {
    LogindSession session;
    session.id = id;
    session.uid = uid;
    session.seat = "seat0";
    session.type = type;
    session.className = "user";
    session.state = active ? "active" : "online";
    session.active = active;
    session.display = display;
    return session;
}

// Takes the session by value and returns the changed copy, so it can wrap a Session call inside a
// table row. A field name it doesn't know changes nothing, without any error.
LogindSession With(LogindSession session, const std::string& field, const std::string& value) {
    if (field == "seat") {
        session.seat = value;
    } else if (field == "class") {
        session.className = value;
    } else if (field == "state") {
        session.state = value;
    } else if (field == "remote") {
        // The value is ignored here: naming the field is enough to make the session remote, and
        // the rows pass an empty string.
        session.remote = true;
    }
    return session;
}

// Settings and expected result list their members in the same order: display, authority file,
// Wayland display, runtime folder, user. The expected desktop is compared only when found is true.
struct LookupCase {
    const char* name;
    DesktopSettings settings;
    Machine machine;
    bool found;
    InteractiveDesktop expected;
};

// Has to stay above kCases: objects of one source file are initialised from top to bottom, and the
// table calls AliceOnX, which copies this string.
const std::string kGdmAuth = "/run/user/1000/gdm/Xauthority";

// Shorthands for the table: an active X session of alice on :0 whose server
// has gdm's authority file.
Machine AliceOnX() {
    return {true, {Session("2", 1000, "x11", true, ":0")}, {{0, kGdmAuth}}, {{kGdmAuth, 1000}}};
}

const LookupCase kCases[] = {
    {"nothing anywhere", {}, {}, false, {}},
    {"none in the settings, a server running", {"none"}, {false, {}, {{0, ""}}}, false, {}},
    {"none in the settings, a session running", {"none"}, AliceOnX(), false, {}},
    {"display and authority from the settings, sessions not asked",
     {":5", "/srv/kiosk/auth"},
     AliceOnX(),
     true,
     {":5", "/srv/kiosk/auth"}},
    {"display from the settings, authority from its server",
     {":5"},
     {false, {}, {{5, "/var/run/xauth/A:5"}}},
     true,
     {":5", "/var/run/xauth/A:5"}},
    {"display from the settings, authority from the user's home",
     {":5", "", "", "", "alice"},
     {false, {}, {}, {{"/home/alice/.Xauthority", 1000}}},
     true,
     {":5", "/home/alice/.Xauthority", "", "", "alice"}},
    {"display of another host: no local server to ask",
     {"kiosk:0"},
     {false, {}, {{0, "/var/run/auth0"}}},
     true,
     {"kiosk:0"}},
    {"wayland from the settings, runtime folder of the user",
     {"", "", "wayland-1", "", "bob"},
     {},
     true,
     {"", "", "wayland-1", "/run/user/1001", "bob"}},
    {"wayland and runtime folder from the settings",
     {"", "", "wayland-0", "/run/kiosk"},
     {},
     true,
     {"", "", "wayland-0", "/run/kiosk"}},
    {"logind: the active x11 session, authority of its server",
     {},
     AliceOnX(),
     true,
     {":0", kGdmAuth, "", "", "alice"}},
    {"logind: the settings' authority replaces the server's",
     {"", "/tmp/cookie"},
     AliceOnX(),
     true,
     {":0", "/tmp/cookie", "", "", "alice"}},
    {"logind: the user's own authority when the server has none",
     {},
     {true, {Session("4", 1001, "x11", true, ":1")}, {{1, ""}}, {{"/home/bob/.Xauthority", 1001}}},
     true,
     {":1", "/home/bob/.Xauthority", "", "", "bob"}},
    {"logind: a wayland session, wayland-0 of its runtime folder",
     {},
     {true,
      {Session("3", 1001, "wayland")},
      {},
      {},
      {{"/run/user/1001", {"bus", "wayland-1", "wayland-0.lock", "wayland-0", "pulse"}}}},
     true,
     {"", "", "wayland-0", "/run/user/1001", "bob"}},
    {"logind: a wayland socket other than wayland-0, lock files skipped",
     {},
     {true,
      {Session("3", 1001, "wayland")},
      {},
      {},
      {{"/run/user/1001", {"wayland-2.lock", "wayland-2", "wayland-1.lock"}}}},
     true,
     {"", "", "wayland-2", "/run/user/1001", "bob"}},
    {"logind: a wayland session without a socket is no desktop",
     {},
     {true, {Session("3", 1001, "wayland")}, {}, {}, {{"/run/user/1001", {"bus"}}}},
     false,
     {}},
    {"logind: the active session before an older one in the background",
     {},
     {true,
      {Session("1", 1001, "x11", false, ":1"), Session("7", 1000, "x11", true, ":0")},
      {},
      {}},
     true,
     {":0", "", "", "", "alice"}},
    {"logind: with nobody in front, seat0 before another seat, then the oldest",
     {},
     {true,
      {With(Session("2", 1000, "x11", false, ":0"), "seat", "seat1"),
       Session("12", 1000, "x11", false, ":2"), Session("9", 1001, "x11", false, ":1")},
      {},
      {}},
     true,
     {":1", "", "", "", "bob"}},
    {"logind: desktop.user picks that user's session",
     {"", "", "", "", "bob"},
     {true,
      {Session("2", 1000, "x11", true, ":0"), Session("5", 1001, "x11", false, ":1")},
      {},
      {}},
     true,
     {":1", "", "", "", "bob"}},
    {"logind: desktop.user with no session of its own",
     {"", "", "", "", "bob"},
     AliceOnX(),
     false,
     {}},
    {"logind: desktop.user that is no account", {"", "", "", "", "carol"}, AliceOnX(), false, {}},
    {"logind: a greeter is no user's desktop",
     {},
     {true,
      {With(Session("c1", 110, "x11", true, ":0"), "class", "greeter"),
       Session("3", 1000, "x11", false, ":1")},
      {},
      {}},
     true,
     {":1", "", "", "", "alice"}},
    {"logind: text, remote, seatless and closing sessions are no desktop",
     {},
     {true,
      {Session("1", 1000, "tty"), With(Session("2", 1000, "x11", true, ":10"), "remote", ""),
       With(Session("3", 1000, "x11", true, ":11"), "seat", ""),
       With(Session("4", 1001, "x11", true, ":0"), "state", "closing")},
      {},
      {}},
     false,
     {}},
    {"logind: an x11 session that names no display is skipped",
     {},
     {true, {Session("1", 1000, "x11", true, ""), Session("2", 1001, "x11", false, ":1")}, {}, {}},
     true,
     {":1", "", "", "", "bob"}},
    {"logind runs with no session: its X servers are not guessed at",
     {},
     {true, {}, {{0, "/tmp/serverauth"}}, {{"/tmp/serverauth", 1000}}},
     false,
     {}},
    {"no logind: the lowest display, its user the owner of its authority file",
     {},
     {false,
      {},
      {{3, "/home/bob/.serverauth.77"}, {1, "/home/alice/.serverauth.12"}},
      {{"/home/bob/.serverauth.77", 1001}, {"/home/alice/.serverauth.12", 1000}}},
     true,
     {":1", "/home/alice/.serverauth.12", "", "", "alice"}},
    {"no logind: a server without authority file, nobody's",
     {},
     {false, {}, {{2, ""}}, {}},
     true,
     {":2"}},
    {"no logind: desktop.user picks the display whose authority the user owns",
     {"", "", "", "", "bob"},
     {false,
      {},
      {{0, ""}, {1, "/home/alice/.serverauth.12"}, {4, "/home/bob/.serverauth.77"}},
      {{"/home/bob/.serverauth.77", 1001}, {"/home/alice/.serverauth.12", 1000}}},
     true,
     {":4", "/home/bob/.serverauth.77", "", "", "bob"}},
    {"logind: a session's display served by another account is passed over",
     {},
     {true,
      {Session("2", 1000, "x11", true, ":0"), Session("5", 1001, "x11", false, ":1")},
      {{0, "/home/bob/.serverauth.1", 1001}, {1, "", 1001}},
      {{"/home/bob/.serverauth.1", 1001}}},
     true,
     {":1", "", "", "", "bob"}},
    {"no logind: a user's own server before root's is passed over, whatever its number",
     {},
     {false,
      {},
      {{0, "/home/bob/.serverauth.77", 1001}, {1, "/var/run/xauth/A:1", 0}},
      {{"/home/bob/.serverauth.77", 1001}, {"/var/run/xauth/A:1", 0}}},
     true,
     {":1", "/var/run/xauth/A:1", "", "", "root"}},
    {"no logind: a user's server is the console when the user is at a local terminal",
     {},
     {false,
      {},
      {{2, "/home/alice/.serverauth.12", 1000}},
      {{"/home/alice/.serverauth.12", 1000}},
      {},
      {1000}},
     true,
     {":2", "/home/alice/.serverauth.12", "", "", "alice"}},
    {"no logind: a user's server while nobody is at a local terminal is no desktop",
     {},
     {false, {}, {{2, "/home/alice/.serverauth.12", 1000}}, {{"/home/alice/.serverauth.12", 1000}}},
     false,
     {}},
    {"no logind: a server that runs as another account than its authority file's owner",
     {},
     {false,
      {},
      {{2, "/home/alice/.serverauth.12", 1001}},
      {{"/home/alice/.serverauth.12", 1000}},
      {},
      {1000, 1001}},
     false,
     {}},
    {"no logind: a system account at a terminal is no console",
     {},
     {false, {}, {{2, "/var/lib/svc/auth", 110}}, {{"/var/lib/svc/auth", 110}}, {}, {110}},
     false,
     {}},
    {"no logind: desktop.user's authority on another account's server is refused",
     {"", "", "", "", "bob"},
     {false,
      {},
      {{4, "/home/bob/.serverauth.77", 1000}},
      {{"/home/bob/.serverauth.77", 1001}},
      {},
      {1000, 1001}},
     false,
     {}},
    {"no logind: an authority file that is gone names no user",
     {"", "", "", "", "alice"},
     {false, {}, {{0, "/tmp/gone"}}, {}},
     false,
     {}},
};

TEST(DesktopLookupTest, ChoosesTheConsolesDesktopFromSettingsThenTheSystem) {
    for (const LookupCase& c : kCases) {
        // Puts the row's name into each failure message, since all rows share the same lines of
        // code.
        SCOPED_TRACE(c.name);
        FakeFacts facts(c.machine);
        InteractiveDesktop desktop;
        // A marker no row expects. It shows a write on failure, and on success it shows a field
        // left unset: the row for display 2 expects an empty user, so the lookup has to clear
        // this.
        desktop.user = "untouched";
        // A wrong answer here ends the whole test, so the rows after it are not tried. The field
        // checks below let the loop go on.
        ASSERT_EQ(platform::LookUpDesktop(c.settings, facts, desktop), c.found);
        if (!c.found) {
            // A failed lookup leaves its output alone.
            EXPECT_EQ(desktop.user, "untouched");
            continue;
        }
        EXPECT_EQ(desktop.display, c.expected.display);
        EXPECT_EQ(desktop.xauthority, c.expected.xauthority);
        EXPECT_EQ(desktop.waylandDisplay, c.expected.waylandDisplay);
        EXPECT_EQ(desktop.runtimeDir, c.expected.runtimeDir);
        EXPECT_EQ(desktop.user, c.expected.user);
    }
}

TEST(DesktopLookupTest, LocalDisplayNumbers) {
    // The number is what follows the colon, without the screen: ":12.1" gives 12. An empty host
    // and "unix" both mean this machine, while "kiosk:0" names another host. A lone colon, a
    // letter after the digits and a number of seven digits are refused, not cut down to a part
    // that would parse.
    const struct {
        const char* display;
        bool local;
        int number;
    } cases[] = {
        {":0", true, 0},       {":12.1", true, 12},    {"unix:3", true, 3},
        {"kiosk:0", false, 0}, {":", false, 0},        {":0x", false, 0},
        {"", false, 0},        {":1234567", false, 0}, {"wayland-0", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        // Starts at -1, which no row expects, so a call that returned true without setting the
        // number would fail the comparison. After a false result the number is not checked.
        int number = -1;
        EXPECT_EQ(platform::LocalDisplayNumber(c.display, number), c.local);
        if (c.local) {
            EXPECT_EQ(number, c.number);
        }
    }
}

TEST(DesktopLookupTest, VariablesOfTheDesktopOnlyForTheFieldsItHas) {
    // A desktop with X and Wayland at once yields all four variables, in the order compared below.
    // The user is set too, but no variable may come from it.
    InteractiveDesktop both{":0", "/run/user/1000/gdm/Xauthority", "wayland-0", "/run/user/1000",
                            "alice"};
    EXPECT_EQ(
        platform::DesktopVariables(both),
        (std::vector<std::string>{"DISPLAY=:0", "XAUTHORITY=/run/user/1000/gdm/Xauthority",
                                  "WAYLAND_DISPLAY=wayland-0", "XDG_RUNTIME_DIR=/run/user/1000"}));
    // The members left out are empty, and they must give no entry at all: a program could take
    // "XAUTHORITY=" with nothing after it for a setting.
    InteractiveDesktop bare{":2"};
    EXPECT_EQ(platform::DesktopVariables(bare), std::vector<std::string>{"DISPLAY=:2"});
}

} // namespace
