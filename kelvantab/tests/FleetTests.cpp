// Entries by name (ensure, --name, apply) on a computer of its own, and
// commands on several computers of this machine (other roots reached
// through local bridges): the line per computer, the summary and the exit
// status.
#include "TabFixture.h"

#include "platform/common/Text.h"
#include "platform/remote/Remote.h"
#include "platform/root/Root.h"
#include "store/ServiceKeys.h"

#include <filesystem>
#include <fstream>
#include <regex>

namespace {

using platform::Succeeded;

// True when the shell could be started and the command ended with status 0; a command that is not
// found or fails gives false, which the ASSERT_TRUE in SetUp turns into a stopped test.
bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// Counts occurrences by searching again one character after each hit, so overlapping ones count
// too: "aa" is found twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class KelvantabNames : public TabFixture {};

// One story in steps, each resting on the store the step before left: entry 1 is created, found
// unchanged, changed, disabled and removed, all by its name. A step moved or dropped changes the
// entry numbers and counts expected further down.
TEST_F(KelvantabNames, EnsureCreatesChangesOnlyWhatDiffersOrLeavesAlone) {
    TabResult made = RunTab({"ensure", "root", "--name", "nightly", "0 3 * * *", "backup",
                             "--no-notify"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, "created: entry 1\n");
    // The dump after the first write is the yardstick for the second: an equal dump shows that the
    // repeated ensure wrote nothing, which the word "unchanged" alone would not prove.
    const std::string once = Dump();

    // The same again, in another letter case of the name: no write at all.
    TabResult same = RunTab({"ensure", "root", "--name", "NIGHTLY", "0 3 * * *", "backup"});
    ASSERT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out, "unchanged: entry 1\n");
    EXPECT_EQ(same.err, ""); // nor a notification that failed
    EXPECT_EQ(Dump(), once);

    // A second, unnamed entry stands beside the named one, so that the change below has to pick
    // entry 1 by its name and the removal later has something to leave behind.
    ASSERT_EQ(RunTab({"add", "root", "*/5 * * * *", "poll", "--no-notify"}).status, 0);
    TabResult changed = RunTab({"ensure", "root", "--name", "nightly", "0 4 * * *", "backup",
                                "--time-limit", "30", "--no-notify"});
    ASSERT_EQ(changed.status, 0) << changed.err;
    EXPECT_EQ(changed.out, "changed: entry 1\n");
    TabResult listed = RunTab({"list", "root"});
    // The text searched for runs across the line break, so the directive and the schedule must
    // stand directly one above the other. Finding them separately could also succeed with the time
    // limit on the other entry.
    EXPECT_NE(listed.out.find("# kelvantab entry=1 name=nightly time-limit=30\n0 4 * * * backup"),
              std::string::npos)
        << listed.out;

    // add refuses a name that is taken; --name finds the entry for the
    // commands that take a number.
    TabResult twice = RunTab({"add", "root", "--name", "Nightly", "0 3 * * *", "x", "--no-notify"});
    // Status 1 is for a well-formed request that the present entries do not allow; malformed input
    // gives 2, as the test of bad names expects.
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(twice.err.find("already has entry 1 named Nightly (ensure changes it)"),
              std::string::npos);
    ASSERT_EQ(RunTab({"disable", "root", "--name", "nightly", "--no-notify"}).status, 0);
    EXPECT_EQ(Load("root")->FindEntry(1)->Enabled, 0u);

    TabResult removed = RunTab({"remove", "root", "--name", "nightly", "--no-notify"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    // What is left is the poll entry added above, which has no name.
    EXPECT_EQ(Load("root")->EntryList.size(), 1u);
    const std::string after = Dump();
    // Removing a name that is not there counts as done already: status 0, a line saying so and an
    // untouched store. Enabling the same missing name ends with 1, because there is no entry that
    // could be put into the wanted state.
    TabResult missing = RunTab({"remove", "root", "--name", "nightly"});
    EXPECT_EQ(missing.status, 0);
    EXPECT_EQ(missing.out, "unchanged: root has no entry named nightly\n");
    EXPECT_EQ(Dump(), after);
    EXPECT_EQ(RunTab({"enable", "root", "--name", "nightly"}).status, 1);
}

// The apply cases fail on the file as a whole. Names are compared without regard to letter case,
// so a and A clash, and "0 0 13 * 5" restricts both day fields and becomes two entries, which one
// name cannot stand for.
TEST_F(KelvantabNames, BadNamesAreBadInputAndChangeNothing) {
    const std::string before = Dump();
    const struct {
        std::vector<std::string> words;
        const char* says;
    } cases[] = {
        {{"ensure", "root", "0 3 * * *", "x"}, "--name NAME says which entry"},
        {{"ensure", "root", "--name", "two words", "0 3 * * *", "x"}, "--name takes"},
        {{"ensure", "root", "--name", "a/b", "0 3 * * *", "x"}, "--name takes"},
        {{"ensure", "root", "--name", std::string(65, 'a'), "0 3 * * *", "x"}, "--name takes"},
        {{"remove", "root", "--name", "$(x)"}, "--name takes"},
        {{"remove", "root", "1", "--name", "x"}, "too many arguments"},
        {{"apply", File("dup", "# kelvantab name=a\n* * * * * root x\n"
                               "# kelvantab name=A\n* * * * * root y\n")},
         "the name A is given twice"},
        {{"apply", File("split", "# kelvantab name=a\n0 0 13 * 5 root x\n")},
         "a named line must be one entry"},
        {{"apply", File("json", "{\"accounts\":[{\"account\":\"root\",\"entries\":[{}]}]}")},
         "the schedule"},
    };
    // The dump is compared after every case, not once at the end, so a case that stored something
    // is the one that is reported.
    for (const auto& c : cases) {
        TabResult result = RunTab(c.words);
        EXPECT_EQ(result.status, 2) << c.says << ": " << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(Dump(), before) << c.says;
    }
}

TEST_F(KelvantabNames, ApplyEnsuresNamedReplacesUnnamedAndPrunesOnlyWhenAsked) {
    ASSERT_EQ(RunTab({"import", "root",
                      File("old", "# kelvantab name=keep\n1 1 * * * kept\n"
                                  "# kelvantab name=Change\n2 2 * * * old\n"
                                  "3 3 * * * unnamed old\n"),
                      "--no-notify"})
                  .status,
              0);
    // root's lines in the system form `list` writes.
    const std::string schedule =
        File("schedule", "# kelvantab name=change\n2 2 * * * root new\n"
                         "# kelvantab name=added\n4 4 * * * root added\n"
                         "5 5 * * * root unnamed new\n");
    const std::string before = Dump();
    // With --check the differences are worked out and printed, but the store stays as it was,
    // which the dump on the next lines confirms. The real apply below therefore starts from the
    // imported entries.
    TabResult check = RunTab({"apply", schedule, "--check", "--diff"});
    ASSERT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(Dump(), before);
    for (const char* line : {"-2 2 * * * root old", "+2 2 * * * root new",
                             "-3 3 * * * root unnamed old", "+5 5 * * * root unnamed new",
                             "+4 4 * * * root added", "--- TABTEST (now)", "@@ -"}) {
        // A line break is put in front of both the output and the text sought, so a match must
        // begin a line, and the very first line of the output can match as well.
        EXPECT_NE(("\n" + check.out).find(std::string("\n") + line), std::string::npos)
            << line << "\n"
            << check.out;
    }
    // keep is missing from the file, yet without --prune a named entry is left alone, so the diff
    // must not show it as a removal.
    EXPECT_EQ(check.out.find("-1 1 * * * root kept"), std::string::npos) << check.out;

    TabResult applied = RunTab({"apply", schedule, "--no-notify"});
    ASSERT_EQ(applied.status, 0) << applied.err;
    // Three written are change, added and the unnamed new line; the one removed is the unnamed old
    // line. keep is in neither number.
    EXPECT_EQ(applied.out, "changed root: 3 written, 1 removed\n");
    // Kept for the last check of the test, where the JSON listing has to bring back exactly these
    // entries.
    const std::string entries = EntryTexts("root");
    TabResult listed = RunTab({"list", "root"});
    for (const char* kept : {"name=keep\n1 1 * * * kept", "name=Change\n2 2 * * * new",
                             "name=added\n4 4 * * * added", "5 5 * * * unnamed new"})
        EXPECT_NE(listed.out.find(kept), std::string::npos) << kept << "\n" << listed.out;
    EXPECT_EQ(listed.out.find("unnamed old"), std::string::npos);
    // The named entry keeps its number, and its name the first spelling.
    EXPECT_NE(listed.out.find("entry=2 name=Change"), std::string::npos) << listed.out;

    const std::string once = Dump();
    // Unnamed entries are replaced when they differ, not on every run: the same file a second time
    // reports nothing to do and leaves the dump equal.
    TabResult again = RunTab({"apply", schedule});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "unchanged\n");
    EXPECT_EQ(Dump(), once);

    // --prune: the named entry the file lacks goes too. The JSON that list
    // writes applies as the lines do.
    TabResult json = RunTab({"list", "--json"});
    ASSERT_EQ(json.status, 0);
    ASSERT_EQ(RunTab({"apply", schedule, "--prune", "--no-notify"}).status, 0);
    EXPECT_EQ(RunTab({"list", "root"}).out.find("kept"), std::string::npos);
    TabResult back = RunTab({"apply", File("listed.json", json.out), "--prune", "--no-notify"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(EntryTexts("root"), entries);
}

// Several computers: the test's own, three other roots of this machine, and
// one whose root is missing.
class KelvantabSeveral : public TabFixture {
protected:
    // Builds the roots FAR1 to FAR3 with the two service keys each, then maps them in the test's
    // own root. The directory given for GONE is never created, so that computer is known by name
    // but cannot be reached. A failed ASSERT here ends SetUp, and gtest then does not run the test
    // body.
    void SetUp() override {
        TabFixture::SetUp();
        std::string map = "workgroup LAB\n";
        for (int n = 1; n <= 3; ++n) {
            const std::string root = m_work + "/far" + std::to_string(n);
            std::filesystem::create_directories(root);
            ASSERT_TRUE(Succeeded(platform::Root::Initialise(
                root, platform::FromUtf8("FAR" + std::to_string(n)))));
            for (const char* key : {"Entries", "Allow"}) {
                ASSERT_TRUE(Shell(std::string(KV_BIN_DIR "/platformctl --root ") + root +
                                  " reg add 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\kelvand2\\" +
                                  key + "' >/dev/null"));
            }
            map += "computer FAR" + std::to_string(n) + " local " + root + "\n";
        }
        map += "computer GONE local " + m_work + "/none\n";
        map += "group pair: FAR1 FAR2\n";
        WriteText(m_root + "/netmap", map);
    }
    void TearDown() override {
        // Sessions opened to the far roots are closed first, before the base fixture takes down
        // what they were opened on.
        platform::CloseRemoteSessions();
        TabFixture::TearDown();
    }
};

// Each computer has its own store, and the steps build on each other: the entry made by the first
// run is what the second finds unchanged and what the removal then takes away.
TEST_F(KelvantabSeveral, EachComputerGetsALineAndTheSummaryCountsThem) {
    const std::vector<std::string> ensure = {"--computer", "@LAB",  "ensure", "root", "--name",
                                             "nightly",    "0 3 * * *", "backup", "--no-notify"};
    TabResult first = RunTab(ensure);
    // One computer that fails makes the whole status 1, even though the change went through on the
    // other three.
    EXPECT_EQ(first.status, 1) << first.out << first.err;
    EXPECT_NE(first.out.find("ok=3 changed=3 unchanged=0 failed=1 (GONE)\n"), std::string::npos)
        << first.out;
    // Two patterns, because the line for GONE may come first or after another computer's line: one
    // expects a line break before the name, the other the start of the output.
    EXPECT_TRUE(std::regex_search(first.out, std::regex("\nGONE +failed +GONE: .*none")) ||
                std::regex_search(first.out, std::regex("^GONE +failed +GONE: .*none")))
        << first.out;
    // Numbers are given per computer, so all three report entry 1.
    EXPECT_EQ(Count(first.out, " changed   created: entry 1\n"), 3u) << first.out;

    TabResult second = RunTab(ensure);
    EXPECT_NE(second.out.find("ok=3 changed=0 unchanged=3 failed=1 (GONE)\n"), std::string::npos)
        << second.out;

    // All succeeded: 0; the same bad input everywhere: 2, before anything.
    TabResult pair = RunTab({"--computer", "@pair,FAR3", "--parallel", "1", "remove", "root",
                             "--name", "nightly", "--no-notify"});
    // A group and a single name together select FAR1, FAR2 and FAR3. GONE is not among them, so
    // nothing fails and the status is 0.
    EXPECT_EQ(pair.status, 0) << pair.out << pair.err;
    EXPECT_NE(pair.out.find("ok=3 changed=3 unchanged=0 failed=0\n"), std::string::npos);
    // --parallel 1 keeps the order given.
    EXPECT_LT(pair.out.find("FAR1"), pair.out.find("FAR2"));
    EXPECT_LT(pair.out.find("FAR2"), pair.out.find("FAR3"));
    const struct {
        std::vector<std::string> words;
        const char* says;
    } bad[] = {
        {{"--computer", "@nope", "list"}, "no group or workgroup 'nope'"},
        {{"--computer", "FAR1,bad name", "list"}, "'bad name' is not a computer name"},
        {{"--computer", "@pair", "--parallel", "0", "list"}, "--parallel takes 1 to 1024"},
        {{"--computer", "@pair", "edit", "root"}, "edit works on one computer at a time"},
        {{"--computer", "@pair", "ensure", "root", "--name", "x", "bad", "y"}, "FAR1"},
        {{"--computer", "@pair", "--inventory", m_work + "/none.ini", "list"},
         "cannot read the inventory"},
    };
    for (const auto& c : bad) {
        TabResult result = RunTab(c.words);
        EXPECT_EQ(result.status, 2) << c.says << ": " << result.out << result.err;
        // The text is looked for in both streams, since the table mixes commands refused as a
        // whole with one, the bad schedule, whose complaint is expected to name a computer.
        EXPECT_NE((result.out + result.err).find(c.says), std::string::npos)
            << result.out << result.err;
    }

    // --json: a record per computer, the command's own JSON inside.
    TabResult json = RunTab({"--computer", "@LAB", "list", "--json"});
    EXPECT_EQ(json.status, 1);
    // Four records, one for each computer including GONE, and inside three of them a listing that
    // begins with the same key; GONE has no listing, which makes seven.
    EXPECT_EQ(Count(json.out, "{\"computer\":"), 4u + 3u) << json.out; // records and listings
    EXPECT_NE(json.out.find("\"outcome\":\"failed\",\"exitStatus\":1,\"reason\":\"GONE: "),
              std::string::npos)
        << json.out;
    // With --json the summary goes to standard error, so standard output holds the records. A
    // listing changes nothing by nature, so its computers count as ok but neither as changed nor
    // as unchanged.
    EXPECT_NE(json.err.find("ok=3 changed=0 unchanged=0 failed=1 (GONE)"), std::string::npos);

    // An inventory's groups, also from platform.conf.
    WriteText(m_work + "/hosts.ini", "[odd]\nFAR1\nFAR3\n[all:children]\nodd\n");
    // The group odd holds FAR1 and FAR3, hence two computers and not the three of the netmap.
    TabResult inventory = RunTab({"--inventory", m_work + "/hosts.ini", "--computer", "@odd",
                                  "allow", "root", "--no-notify"});
    EXPECT_EQ(inventory.status, 0) << inventory.out << inventory.err;
    EXPECT_NE(inventory.out.find("ok=2 changed=2 unchanged=0 failed=0"), std::string::npos);
    // Appended, so settings already in the file stay. The stream is a temporary that closes at the
    // end of this statement, so the line is on disk before the next command reads it.
    std::ofstream(m_root + "/platform.conf", std::ios::app)
        << "inventory=" << m_work << "/hosts.ini\n";
    TabResult setting = RunTab({"--computer", "@all", "accounts"});
    // hosts.ini lists just FAR1 and FAR3, but GONE and a third good computer are counted here, so
    // @all takes in more than the inventory's own hosts.
    EXPECT_NE(setting.out.find("ok=3 changed=0 unchanged=0 failed=1 (GONE)"), std::string::npos)
        << setting.out;
}

} // namespace
