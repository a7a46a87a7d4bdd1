// The real kelvantab on a computer of its own: crontab files in and out,
// what bad input leaves (nothing), edit with a scripted editor, run-as
// passwords from standard input, and who may use it.
#include "CronModel.h"
#include "TabFixture.h"
#include "TestUser.h"

#include "kelvantab/CrontabParser.h"
#include "platform/common/Text.h"
#include "store/ServiceKeys.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Runs the command through RunTab and then looks at what it left: Dump for the whole registry
// before and after, EntryTexts and Load for one account's entries, KeyExists and ValueExists for
// single places. Most calls pass --no-notify, because no service runs here and a notification
// would add a warning to standard error.
class Kelvantab : public TabFixture {
protected:
    // Every line of the week's table, with a command of its own.
    static std::string ModelTab() {
        std::string text = "# the week's table\n";
        int n = 0;
        for (const ModelLine& line : ModelLines())
            text += std::string(line.line) + " echo line " + std::to_string(++n) + " \\% done\n";
        return text;
    }
};

// Takes one table through both output forms. The list form has to bring back the same entries,
// while the export form may lose what crontab has no words for, so its expected result is worked
// out from the original entries further down.
TEST_F(Kelvantab, ImportListExportImportGiveTheSameEntries) {
    TestUser other;
    ASSERT_TRUE(other.IsCreated());
    // Three lines that need a directive comment. The first cannot go out through export at all
    // because it is disabled, the second goes out without its limit and overlap rule, and the
    // third needs both day fields to match, which crontab does not express.
    const std::string tab = ModelTab() + "# kelvantab priority=idle interact disabled\n"
                                         "5 5 * * * options\n"
                                         "# kelvantab time-limit=30 overlap=skip\n"
                                         "7 7 * * * limited\n"
                                         "# kelvantab days=both\n"
                                         "0 0 13 * 5 friday the 13th only\n";
    // Allowed, so that export writes their lines as lines.
    for (const std::string& account : {std::string("root"), other.Name()})
        ASSERT_EQ(RunTab({"allow", account, "--no-notify"}).status, 0);
    TabResult imported = RunTab({"import", "root", File("tab", tab), "--no-notify"});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.err, "");
    const std::string entries = EntryTexts("root");
    // Four lines restrict both day fields the cron way and became pairs.
    EXPECT_EQ(Load("root")->EntryList.size(), ModelLines().size() + 3 + 4);

    // list, imported elsewhere, gives the same entries, and lists the same.
    TabResult listed = RunTab({"list", "root"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    ASSERT_EQ(RunTab({"import", other.Name(), File("list", listed.out), "--no-notify"}).status, 0);
    EXPECT_EQ(EntryTexts(other.Name()), entries);
    TabResult relisted = RunTab({"list", other.Name()});
    // Cuts off the first line, a header that names the account and so differs between the two
    // listings. The cut starts at the newline itself, and a listing without any newline would make
    // substr throw.
    auto body = [](const std::string& text) { return text.substr(text.find('\n')); };
    EXPECT_EQ(body(relisted.out), body(listed.out));

    // export says what crontab can: the disabled and the both-days line go
    // out as comments, with a warning each; importing it gives the rest.
    TabResult exported = RunTab({"export", "root"});
    ASSERT_EQ(exported.status, 0);
    EXPECT_NE(exported.out.find("# 5 5 * * * options\n"), std::string::npos) << exported.out;
    EXPECT_NE(exported.out.find("# 0 0 13 * 5 friday the 13th only\n"), std::string::npos);
    // The two entries made from this line come out as one crontab line again, unlike the days=both
    // line with the same fields, which is a comment.
    EXPECT_NE(exported.out.find("0 0 13 * 5 echo line 2 \\% done\n"), std::string::npos);
    EXPECT_NE(exported.err.find("warning: root entry"), std::string::npos);
    EXPECT_NE(exported.err.find("runs at priority idle"), std::string::npos);
    EXPECT_NE(exported.err.find("runs only on days that match both"), std::string::npos);
    // Crontab has no time limit nor overlap rule: the line goes out as it
    // runs, with a warning for each.
    EXPECT_NE(exported.out.find("\n7 7 * * * limited\n"), std::string::npos) << exported.out;
    EXPECT_NE(exported.err.find("has a time limit of 30 minutes"), std::string::npos);
    EXPECT_NE(exported.err.find("skips a start while a run of it is still going"),
              std::string::npos);
    ASSERT_EQ(
        RunTab({"import", other.Name(), File("export", exported.out), "--replace", "--no-notify"})
            .status,
        0);
    // Builds the expected entries from the first import instead of writing them out: the two
    // entries that export turned into comments are dropped, the others are kept in their order.
    const std::string modelOnly = [&] {
        std::string kept;
        std::istringstream lines(entries);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("options") == std::string::npos &&
                line.find("friday the 13th only") == std::string::npos) {
                // The exported line has lost its run rules.
                if (line.rfind("limited", 0) == 0)
                    line.replace(line.rfind(" 30 1"), 5, " 0 0");
                kept += line + "\n";
            }
        }
        return kept;
    }();
    EXPECT_EQ(EntryTexts(other.Name()), modelOnly);
    // And export of that gives back the same lines.
    TabResult again = RunTab({"export", other.Name()});
    // Comments are left out on both sides. The first export holds two entries as comments which
    // the second account never received, so whole outputs could not be equal.
    std::string uncommented;
    std::istringstream lines(exported.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != '#')
            uncommented += line + "\n";
    }
    std::string againLines;
    std::istringstream againStream(again.out);
    for (std::string line; std::getline(againStream, line);) {
        if (!line.empty() && line[0] != '#')
            againLines += line + "\n";
    }
    EXPECT_EQ(againLines, uncommented);
}

// list (and so edit) gives every entry back with its environment and its
// description, also a split line's, a disabled one's and one that crontab
// cannot say: imported again, the listing is the same.
TEST_F(Kelvantab, ListingsKeepEnvironmentAndDescriptions) {
    // The names of the two accounts are chosen by TestUser. The first receives the written file,
    // the second the listing of the first, and the listings are compared without their header
    // lines.
    TestUser first;
    TestUser second;
    ASSERT_TRUE(first.IsCreated() && second.IsCreated());
    const std::string tab = "# header of the file\n"
                            "\n"
                            "PATH=/opt/bin:/bin\n"
                            "# the nightly run\n"
                            "0 2 * * * nightly\n"
                            "MAILTO=\" ops \"\n"
                            "# either day\n"
                            "0 0 13 * 5 split\n"
                            "# kelvantab disabled\n"
                            "1 1 * * * off\n"
                            "PATH=/bin\n"
                            "# both days\n"
                            "# kelvantab days=both\n"
                            "0 0 13 * 5 both\n"
                            "# kelvantab as-service\n"
                            "3 3 * * * as the service\n";
    ASSERT_EQ(RunTab({"import", first.Name(), File("tab", tab), "--no-notify"}).status, 0);
    const TabResult listed = RunTab({"list", first.Name()});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // Each part spans several lines, so it checks order as well: the environment first, then the
    // description, then the directive, then the schedule line. Entry 6 for the last line also
    // confirms that the split line took two numbers.
    for (const char* part :
         {"PATH=/opt/bin:/bin\n# the nightly run\n# kelvantab entry=1\n0 2 * * * nightly\n",
          "MAILTO=\" ops \"\n# either day\n# (cron runs", "PATH=/bin\n# both days\n",
          "# kelvantab entry=6 as-service\n3 3 * * * as the service\n"}) {
        EXPECT_NE(listed.out.find(part), std::string::npos) << part << "\n" << listed.out;
    }
    EXPECT_EQ(listed.out.find("header of the file"), std::string::npos) << listed.out;
    ASSERT_EQ(RunTab({"import", second.Name(), File("list", listed.out), "--no-notify"}).status, 0);
    const TabResult relisted = RunTab({"list", second.Name()});
    auto body = [](const std::string& text) { return text.substr(text.find('\n')); };
    EXPECT_EQ(body(relisted.out), body(listed.out));
    const std::string json = RunTab({"list", second.Name(), "--json"}).out;
    // The JSON holds the value without the quotes of the crontab line but with the blanks they
    // protected, so \" ops \" appears with a blank on either side.
    EXPECT_NE(json.find("\"environment\":[\"PATH=/opt/bin:/bin\",\"MAILTO= ops \"]"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"description\":\"the nightly run\""), std::string::npos) << json;
}

// An entry is stored first, so that a wrongly applied --replace would have something to remove.
// Each faulty file must then end in status 2, name the place of the fault and leave the dump equal
// to the one taken here.
TEST_F(Kelvantab, BadInputChangesNothingAndNamesTheLine) {
    ASSERT_EQ(RunTab({"import", "root", File("good", "1 1 * * * keep me\n"), "--no-notify"}).status,
              0);
    const std::string before = Dump();
    // Each case holds the extra arguments, the file's text and a piece of the expected message.
    // Columns count from 1: in \"* * 32 * * x\" the 32 starts at column 5. In that case two good
    // lines come before the bad one, so a write made line by line would show up in the dump.
    const struct {
        std::vector<std::string> arguments;
        std::string text;
        const char* says;
    } cases[] = {
        {{"--replace"},
         "1 2 * * * fine\n2 3 * * * fine too\n* * 32 * * x\n",
         "line 3, column 5: 32 is out of range for the day of month (1-31)"},
        {{},
         "0 0 * * * a\nCRON_TZ=Nowhere/Atlantis\n0 1 * * * b\n",
         "line 2, column 1: CRON_TZ names no time zone"},
        {{},
         "*/6 * * * * * echo starting\n",
         "line 1, column 13: '*' looks like a sixth time field"},
        {{"--system"}, "0 0 * * * 5 root x\n", "line 1, column 11: '5' looks like a sixth"},
        {{"--system"}, "0 0 * * * root\n", "line 1, column 15: the command is missing"},
        {{}, "0 0 * * * echo 5%\n", "line 1, column 17: a '%'"},
        {{}, "# kelvantab run-as=nobody\n0 0 * * * x\n", "line 2: run-as=nobody needs"},
        {{"--system"}, "0 0 * * * nosuchaccountkv x\n", "line 1: no account 'nosuchaccountkv'"},
        // A command the registry would store as something else, or that no
        // shell line would hold.
        {{},
         std::string("0 0 * * * echo a\0b\n", 19),
         "line 1, column 17: the command holds a NUL"},
        {{}, "1 1 * * * ok\n0 0 * * * echo \xff\n", "line 2, column 16: the command is not valid"},
        {{}, "0 0 * * * echo \xc3\n", "line 1, column 16: the command is not valid UTF-8"},
        {{},
         "0 0 * * * " + std::string(64 * 1024 + 1, 'x') + "\n",
         "line 1, column 65547: the command is 65537 bytes long; a command holds at most 65536"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"import"};
        // With --system the account stands in each line, so the command gets no account argument.
        // The --replace case has an argument as well but still needs root.
        if (c.arguments.empty() || c.arguments[0] != "--system")
            arguments.push_back("root");
        arguments.push_back(File("bad", c.text));
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        TabResult result = RunTab(arguments);
        EXPECT_EQ(result.status, 2) << c.text;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("nothing was changed"), std::string::npos) << result.err;
        EXPECT_EQ(Dump(), before) << c.text;
    }
    // A file that cannot be read is no empty crontab.
    for (const std::string& path : {m_work, m_work + "/missing"}) {
        TabResult unread = RunTab({"import", "root", path, "--replace"});
        EXPECT_EQ(unread.status, 1) << path;
        EXPECT_NE(unread.err.find("import: cannot read " + path), std::string::npos) << unread.err;
        EXPECT_EQ(Dump(), before);
    }

    // Left out on request, the unsupported lines are warnings.
    TabResult skipped =
        RunTab({"import", "root", File("skip", "1 1 * * * a%\n2 2 * * * b%\n3 3 * * * z\n"),
                "--skip-unsupported", "--no-notify"});
    EXPECT_EQ(skipped.status, 0) << skipped.err;
    EXPECT_NE(skipped.err.find("warning: line 1, column 12: a '%'"), std::string::npos)
        << skipped.err;
    EXPECT_NE(skipped.err.find("warning: line 2, column 12: a '%'"), std::string::npos);
    // One of the two is the entry stored at the start, as this import does not replace, and the
    // other is the line ending in z. The lines with a bare percent sign left nothing behind.
    EXPECT_EQ(Load("root")->EntryList.size(), 2u);
}

// The store refusing a write after others of the same command were made
// leaves the registry as it was: the whole command is one transaction.
// CRON_TZ becomes the zone of the entries below it and @reboot an entry
// that runs at start-up; export writes both back as crontab says them.
TEST_F(Kelvantab, ZonesAndStartUpLinesImportAndExportBack) {
    ASSERT_EQ(RunTab({"allow", "root", "--no-notify"}).status, 0);
    const std::string tab = "1 2 * * * here\nCRON_TZ=Asia/Kathmandu\n@reboot /bin/boot\n"
                            "3 4 * * * there\nCRON_TZ=\n5 6 * * * here again\n";
    TabResult imported = RunTab({"import", "root", File("tab", tab), "--no-notify"});
    ASSERT_EQ(imported.status, 0) << imported.err;
    // Reads the zone and the start-up mark of each entry in list order. It is called again after
    // the re-import, so both rounds are held against the same expected values.
    auto values = [&] {
        std::vector<std::pair<std::u16string, uint32_t>> found;
        const auto account = Load("root");
        for (const auto& e : account->EntryList)
            found.push_back({e->TimeZone(), e->AtStartup()});
        return found;
    };
    // A zone applies from its line down to the next CRON_TZ. The @reboot entry therefore carries
    // Asia/Kathmandu like the one after it, and the empty CRON_TZ= puts the last entry back to no
    // zone.
    const std::vector<std::pair<std::u16string, uint32_t>> expected = {
        {u"", 0}, {u"Asia/Kathmandu", 1}, {u"Asia/Kathmandu", 0}, {u"", 0}};
    EXPECT_EQ(values(), expected);
    TabResult exported = RunTab({"export", "root"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_NE(exported.out.find("1 2 * * * here\nCRON_TZ=Asia/Kathmandu\n@reboot /bin/boot\n"
                                "3 4 * * * there\nCRON_TZ=\n5 6 * * * here again\n"),
              std::string::npos)
        << exported.out;
    EXPECT_EQ(exported.err, "");
    ASSERT_EQ(
        RunTab({"import", "root", File("back", exported.out), "--replace", "--no-notify"}).status,
        0);
    EXPECT_EQ(values(), expected);
}

// What crontab cannot say travels in the directive comment of list, and add
// takes the random delay as an option.
TEST_F(Kelvantab, RandomDelayAndCatchUpGoThroughListAndAdd) {
    // The first line gives catch-up a number of hours, the second gives none. Both switch it on,
    // and the bare form is stored with 0 hours, as checked below.
    const std::string tab = "# kelvantab random-delay=30 catch-up=48\n7 7 * * * spread\n"
                            "# kelvantab catch-up\n8 8 * * * daily\n";
    ASSERT_EQ(RunTab({"import", "root", File("tab", tab), "--no-notify"}).status, 0);
    TabResult added =
        RunTab({"add", "root", "9 9 * * *", "late", "--random-delay", "90", "--no-notify"});
    ASSERT_EQ(added.status, 0) << added.err;
    const auto account = Load("root");
    ASSERT_EQ(account->EntryList.size(), 3u);
    auto it = account->EntryList.begin();
    EXPECT_EQ((*it)->RandomDelay(), 30u);
    EXPECT_EQ((*it)->CatchUp(), 1u);
    EXPECT_EQ((*it)->CatchUpHours(), 48u);
    ++it;
    EXPECT_EQ((*it)->RandomDelay(), 0u);
    EXPECT_EQ((*it)->CatchUp(), 1u);
    EXPECT_EQ((*it)->CatchUpHours(), 0u);
    ++it;
    EXPECT_EQ((*it)->RandomDelay(), 90u);
    TabResult listed = RunTab({"list", "root"});
    EXPECT_NE(listed.out.find("random-delay=30 catch-up=48\n7 7 * * * spread"), std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find(" catch-up\n8 8 * * * daily"), std::string::npos);
    EXPECT_NE(listed.out.find("random-delay=90\n9 9 * * * late"), std::string::npos);
    // A number that is too large, a negative one and one with a unit are refused with the same
    // message and as bad input. A unit must not be cut off silently, or \"1m\" would mean one
    // second.
    for (const char* bad : {"3601", "-1", "1m"}) {
        TabResult refused =
            RunTab({"add", "root", "9 9 * * *", "x", "--random-delay", bad, "--no-notify"});
        EXPECT_EQ(refused.status, 2) << bad;
        EXPECT_NE(refused.err.find("--random-delay is whole seconds"), std::string::npos);
    }
}

// This one does not go through RunTab: the helper applies a change in the test's own process and
// collects the store's messages. One message and a result of 1 are expected, and a dump equal to
// the earlier one shows that the writes before the refusal were undone.
TEST_F(Kelvantab, AWriteRefusedHalfWayTakesBackTheWholeChange) {
    ASSERT_EQ(
        RunTab({"import", "root", "-", "--no-notify"}, "1 1 * * * one\n2 2 * * * two\n").status, 0);
    const std::string before = Dump();
    std::vector<std::u16string> messages;
    EXPECT_EQ(ApplyRefusedHalfWay(LocalName, u"root", messages), 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(u"The stored password of this entry cannot be used"),
              std::u16string::npos)
        << platform::ToUtf8(messages[0]);
    EXPECT_EQ(Dump(), before);
}

// A listing names the entries behind each line, and a replace uses these numbers to decide what is
// changed, kept or removed. This matters because other commands, such as remove and enable,
// address an entry by its number.
TEST_F(Kelvantab, ReplaceKeepsTheNumbersOfTheLinesItKeeps) {
    ASSERT_EQ(
        RunTab({"import", "root", File("tab", "1 1 * * * one\n0 0 13 * 5 two\n3 3 * * * three\n"),
                "--no-notify"})
            .status,
        0);
    TabResult listed = RunTab({"list", "root"});
    EXPECT_NE(listed.out.find("# kelvantab entry=2,3 days=either\n"), std::string::npos)
        << listed.out;
    // Three edits in one file: the command of entry 1 changes under its directive, the last line
    // goes together with its directive, and a line without a directive is added. The erase has no
    // length and cuts to the end of the text, which works because that line is the last of the
    // listing.
    std::string edited = listed.out;
    edited.replace(edited.find("1 1 * * * one"), 13, "1 1 * * * ONE");
    edited.erase(edited.find("# kelvantab entry=4\n3 3 * * * three\n"));
    edited += "4 4 * * * four\n";
    ASSERT_EQ(RunTab({"import", "root", File("edited", edited), "--replace", "--no-notify"}).status,
              0);
    auto tab = Load("root");
    std::string numbers;
    for (const auto& e : tab->EntryList)
        numbers += std::to_string(e->EntryNumber) + ":" + platform::ToUtf8(e->CmdString) + " ";
    // Entry 1 keeps its number though its command changed, and the pair keeps 2 and 3. The new
    // line gets 5 and not 4, so the number of the entry removed by the same import is not given
    // out again there.
    EXPECT_EQ(numbers, "1:ONE 2:two 3:two 5:four ");
    EXPECT_FALSE(KeyExists(EntryPath(u"root", 4)));

    // Plain lines equal to entries keep those entries: nothing is written.
    const std::string before = Dump();
    // These lines carry no numbers and stand in another order, so they can be matched only by what
    // they say. The equal dump afterwards also shows that the order of the file does not renumber
    // entries.
    ASSERT_EQ(RunTab({"import", "root",
                      File("plain", "4 4 * * * four\n0 0 13 * 5 two\n"
                                    "1 1 * * * ONE\n"),
                      "--replace", "--no-notify"})
                  .status,
              0);
    EXPECT_EQ(Dump(), before);

    // An empty file replaces everything: the account's marker and key go.
    ASSERT_EQ(RunTab({"import", "root", File("empty", ""), "--replace", "--no-notify"}).status, 0);
    EXPECT_FALSE(KeyExists(AccountPath(u"root")));
    EXPECT_FALSE(ValueExists(EntriesKey, u"root"));
}

// The lines of Debian's /etc/crontab and of the /etc/cron.d files its
// packages install, read from this machine where they are.
TEST_F(Kelvantab, SystemCrontabsOfThisMachineImportAndExport) {
    ASSERT_EQ(RunTab({"allow", "root", "--no-notify"}).status, 0);
    std::vector<std::string> files;
    if (std::filesystem::exists("/etc/crontab"))
        files.push_back("/etc/crontab");
    if (std::filesystem::is_directory("/etc/cron.d")) {
        // The entries found here depend on the machine, so the checks below count the lines of
        // each file instead of expecting fixed entries. The sample added afterwards makes sure
        // that at least one file is tested.
        for (const auto& item : std::filesystem::directory_iterator("/etc/cron.d")) {
            const std::string name = item.path().filename().string();
            // cron itself reads no file with a dot in its name.
            if (item.is_regular_file() && name.find('.') == std::string::npos)
                files.push_back(item.path().string());
        }
    }
    // Debian's own lines, for a machine without them.
    files.push_back(File("debian-crontab",
                         "SHELL=/bin/sh\n"
                         "PATH=/usr/local/sbin:/usr/local/bin:/sbin:/bin:/usr/sbin:/usr/bin\n"
                         "17 *\t* * *\troot    cd / && run-parts --report /etc/cron.hourly\n"
                         "25 6\t* * *\troot\ttest -x /usr/sbin/anacron || { cd / && run-parts "
                         "--report /etc/cron.daily; }\n"
                         "47 6\t* * 7\troot\ttest -x /usr/sbin/anacron || { cd / && run-parts "
                         "--report /etc/cron.weekly; }\n"
                         "52 6\t1 * *\troot\ttest -x /usr/sbin/anacron || { cd / && run-parts "
                         "--report /etc/cron.monthly; }\n"
                         "30 3 * * 0 root test -e /run/systemd/system || SERVICE_MODE=1 "
                         "/usr/lib/x86_64-linux-gnu/e2fsprogs/e2scrub_all_cron\n"
                         "10 3 * * * root test -e /run/systemd/system || SERVICE_MODE=1 "
                         "/sbin/e2scrub_all -A -r\n"));
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::string text = ReadText(file);
        // With --replace each file starts afresh, otherwise root's count would include the entries
        // of the file before. Lines the import does not support are left out, as these files were
        // not written for it.
        TabResult imported =
            RunTab({"import", "--system", file, "--replace", "--skip-unsupported", "--no-notify"});
        ASSERT_EQ(imported.status, 0) << imported.err;
        // Every schedule line is an entry of its user (root in Debian's).
        size_t lines = 0;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            const size_t start = line.find_first_not_of(" \t");
            // Tells schedule lines from assignments by where the first '=' stands. In
            // \"PATH=/usr/bin\" it comes before any blank, so the line is not counted. In \"30 3 *
            // * 0 root test ... SERVICE_MODE=1\" it comes after the first blank, and a line
            // without any '=' gives npos, which is larger still; both count.
            if (start != std::string::npos && line[start] != '#' &&
                line.find('=') > line.find_first_of(" \t", start))
                ++lines;
        }
        const std::string entries = EntryTexts("root");
        EXPECT_EQ(Load("root")->EntryList.size(), lines) << entries;
        // The system export of every account imports as the same entries.
        TabResult exported = RunTab({"export"});
        ASSERT_EQ(exported.status, 0) << exported.err;
        EXPECT_EQ(exported.err, "");
        // An export without an account writes the user into each line, so it has to be read back
        // with --system.
        ASSERT_EQ(RunTab({"import", "--system", File("exported", exported.out), "--replace",
                          "--no-notify"})
                      .status,
                  0);
        EXPECT_EQ(EntryTexts("root"), entries);
    }
}

// The editor is a script: it changes the file as a user would, and the
// second time fixes what it broke the first time.
TEST_F(Kelvantab, EditAppliesTheEditedLinesAndOffersToEditAgain) {
    ASSERT_EQ(
        RunTab({"import", "root", File("tab", "1 1 * * * one\n2 2 * * * two\n"), "--no-notify"})
            .status,
        0);
    // The script gets the listing's file as its first argument and changes it in place. One
    // expression alters a command and the other a schedule, so both kinds of edit are seen to
    // reach the entries.
    const std::string fix = File("fix.sh", "#!/bin/sh\nsed -i 's/two/TWO/; s/^1 1/9 9/' \"$1\"\n");
    std::filesystem::permissions(fix, std::filesystem::perms::owner_all);
    TabResult edited = RunTab({"edit", "root", "--no-notify"}, "", "EDITOR=" + ShellQuoted(fix));
    ASSERT_EQ(edited.status, 0) << edited.err;
    std::string numbers;
    auto tab = Load("root");
    for (const auto& e : tab->EntryList)
        numbers += std::to_string(e->EntryNumber) + ":" + platform::ToUtf8(e->CmdString) + ":" +
                   std::to_string(e->Minute[1]) + " ";
    // Minute is a bit map with eight minutes to a byte. Minute 9 is bit 1 of the second byte, so
    // Minute[1] is 2 for the first entry; minute 2 of the other entry lies in the first byte and
    // leaves Minute[1] at 0.
    EXPECT_EQ(numbers, "1:one:2 2:TWO:0 ");

    // A broken result: asked again, "y" edits once more, "n" gives up.
    const std::string before = Dump();
    const std::string counter = m_work + "/count";
    // The counter file tells the script which run it is in. In the first run it is missing, so the
    // script creates it and turns minute 9 into 61. In a later run it exists, and the script turns
    // 61 into 3, which works only if the editor is given the faulty text again and not a fresh
    // listing.
    const std::string breakThenFix =
        File("break.sh", "#!/bin/sh\n"
                         "if [ -e " +
                             counter +
                             " ]; then sed -i 's/^61 /3 /' \"$1\";\n"
                             "else touch " +
                             counter + "; sed -i 's/^9 9/61 9/' \"$1\"; fi\n");
    std::filesystem::permissions(breakThenFix, std::filesystem::perms::owner_all);
    TabResult refused =
        RunTab({"edit", "root", "--no-notify"}, "n\n", "VISUAL=" + ShellQuoted(breakThenFix));
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("61 is out of range for the minute"), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("retry the same edit?"), std::string::npos);
    EXPECT_EQ(Dump(), before);
    // The refused edit left the counter file behind. Without this removal the next command would
    // start in the repairing branch, find no 61 to change and never reach the question.
    std::filesystem::remove(counter);
    TabResult retried =
        RunTab({"edit", "root", "--no-notify"}, "y\n", "VISUAL=" + ShellQuoted(breakThenFix));
    EXPECT_EQ(retried.status, 0) << retried.err;
    // Minute 3 is bit 3 of the first byte. It proves that the second run saw the text of the
    // first, since 3 can only come from the 61.
    EXPECT_EQ(Load("root")->FindEntry(1)->Minute[0], 1u << 3);

    // An editor that changes nothing changes nothing.
    const std::string unchanged = Dump();
    // The program true ends successfully without touching the file, which stands for a user who
    // closes the editor at once.
    TabResult untouched = RunTab({"edit", "root"}, "", "EDITOR=true");
    EXPECT_EQ(untouched.status, 0);
    EXPECT_NE(untouched.err.find("no changes made"), std::string::npos);
    EXPECT_EQ(Dump(), unchanged);
}

// Follows one password from standard input into the registry, through a listing and back in. It
// must appear neither in the stored value nor in the listing, yet survive an import of that
// listing.
TEST_F(Kelvantab, RunAsTakesItsPasswordFromStandardInputAndStoresItSealed) {
    const std::string password = "s3cret-on-stdin";
    TabResult added = RunTab({"add", "root", "*/5 * * * *", "id -un", "--run-as", "nobody",
                              "--password-stdin", "--priority", "high", "--no-notify"},
                             password + "\n");
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out, "1\n");
    // The value is read as raw bytes and decoded here, not through Load, so the checks see what is
    // really stored. The same bytes are compared again after the import.
    const std::vector<uint8_t> stored = ValueBytes(EntryPath(u"root", 1), u"Password");
    const std::string storedText = platform::ToUtf8(
        platform::DecodeRegString(stored.data(), static_cast<uint32_t>(stored.size())));
    EXPECT_EQ(storedText.rfind("sealed1:", 0), 0u) << storedText;
    EXPECT_EQ(storedText.find(password), std::string::npos);
    auto tab = Load("root");
    const CCronEntry& e = *tab->FindEntry(1);
    EXPECT_EQ(e.Impersonate, 1u);
    EXPECT_EQ(e.UserName, u"nobody");
    // No --domain was given, so the entry gets the name of this computer, and the listing writes
    // it out as domain=TABTEST.
    EXPECT_EQ(e.Domain, LocalName);
    EXPECT_EQ(e.Priority, 1u);
    // The listing never shows it.
    TabResult listed = RunTab({"list", "root"});
    EXPECT_NE(listed.out.find("run-as=nobody domain=TABTEST priority=high"), std::string::npos)
        << listed.out;
    EXPECT_EQ(listed.out.find(password), std::string::npos);

    // An import of the listing keeps the stored password.
    ASSERT_EQ(
        RunTab({"import", "root", File("list", listed.out), "--replace", "--no-notify"}).status, 0);
    // The listing holds no password, so the import has to take it from the entry already stored. A
    // replace that deleted and rewrote the entry from its line alone would lose it here.
    EXPECT_EQ(ValueBytes(EntryPath(u"root", 1), u"Password"), stored);

    // Options that make sense only together are refused when one is missing. The last case has
    // both, but RunTab is given no input, so the password itself is missing. The common dump shows
    // that none of the four left an entry.
    const struct {
        std::vector<std::string> arguments;
        const char* says;
    } refusals[] = {
        {{"add", "root", "* * * * *", "x", "--run-as", "nobody"},
         "--run-as needs --password-stdin"},
        {{"add", "root", "* * * * *", "x", "--password-stdin"}, "--password-stdin belongs to"},
        {{"add", "root", "* * * * *", "x", "--domain", "D"}, "--domain needs --run-as"},
        {{"add", "root", "* * * * *", "x", "--run-as", "nobody", "--password-stdin"},
         "no password on standard input"},
    };
    const std::string before = Dump();
    for (const auto& r : refusals) {
        TabResult result = RunTab(r.arguments);
        EXPECT_EQ(result.status, 2) << r.says;
        EXPECT_NE(result.err.find(r.says), std::string::npos) << result.err;
    }
    EXPECT_EQ(Dump(), before);
}

// Walks one pair of entries through its life: added, switched on and off, listed, removed one by
// one. After each step the neighbouring entry or value is checked as well, to show that a command
// touches just what it was told to.
TEST_F(Kelvantab, EntryAndAccountCommandsChangeOneThingEach) {
    TabResult added =
        RunTab({"add", "root", "0 0 13 * fri", "run", "--disabled", "--interact", "--no-notify"});
    ASSERT_EQ(added.status, 0) << added.err;
    // Day 13 and Friday are both restricted, so this one line becomes two entries, and add prints
    // both numbers. The --disabled option holds for both halves, but enable below changes just the
    // half it names.
    EXPECT_EQ(added.out, "1,2\n");
    EXPECT_EQ(Load("root")->FindEntry(2)->Enabled, 0u);
    EXPECT_EQ(RunTab({"enable", "root", "2", "--no-notify"}).status, 0);
    EXPECT_EQ(Load("root")->FindEntry(2)->Enabled, 1u);
    EXPECT_EQ(Load("root")->FindEntry(1)->Enabled, 0u);
    EXPECT_EQ(RunTab({"disable", "root", "2", "--no-notify"}).status, 0);
    EXPECT_EQ(Load("root")->FindEntry(2)->Enabled, 0u);

    EXPECT_EQ(RunTab({"allow", "root", "--no-notify"}).status, 0);
    EXPECT_TRUE(ValueExists(AllowKey, u"root"));
    TabResult accounts = RunTab({"accounts", "--json"});
    EXPECT_NE(accounts.out.find("{\"account\":\"root\",\"fullName\":\"root\",\"allowed\":true,"
                                "\"entries\":2}"),
              std::string::npos)
        << accounts.out;
    EXPECT_EQ(RunTab({"disallow", "root", "--no-notify"}).status, 0);
    EXPECT_FALSE(ValueExists(AllowKey, u"root"));
    TabResult listed = RunTab({"list", "root"});
    EXPECT_EQ(listed.out.rfind("# account root (root): not on the Allow list", 0), 0u)
        << listed.out;

    EXPECT_EQ(RunTab({"remove", "root", "1", "--no-notify"}).status, 0);
    EXPECT_FALSE(KeyExists(EntryPath(u"root", 1)));
    // The entry is already gone. That is a failure with status 1 and not bad input with status 2,
    // since the arguments themselves are well formed.
    EXPECT_EQ(RunTab({"remove", "root", "1"}).status, 1);
    // With its last entry the account's key and its marker go too, so no empty account is left in
    // the registry.
    EXPECT_EQ(RunTab({"remove", "root", "2", "--no-notify"}).status, 0);
    EXPECT_FALSE(KeyExists(AccountPath(u"root")));
    EXPECT_FALSE(ValueExists(EntriesKey, u"root"));
}

// Each run rule lands as its value; a rule of 0 (or the default) is no
// value at all, and list, --json and a replace round trip keep them.
TEST_F(Kelvantab, AddSetsTheRunRulesAndListKeepsThem) {
    // Each case gives the options, the two stored numbers and how list and --json show them. The
    // comments end in a newline, so a rule written without being asked for would not match. STOP
    // shows that letter case does not matter and is listed in small letters.
    const struct {
        std::vector<std::string> options;
        uint32_t timeLimit;
        uint32_t overlap;
        const char* comment;
        const char* json;
    } cases[] = {
        {{}, 0, 0, "# kelvantab entry=1\n", "\"timeLimit\":null,\"overlap\":\"start\""},
        {{"--time-limit", "30"},
         30,
         0,
         "# kelvantab entry=1 time-limit=30\n",
         "\"timeLimit\":30,\"overlap\":\"start\""},
        {{"--overlap", "skip"},
         0,
         OverlapSkip,
         "# kelvantab entry=1 overlap=skip\n",
         "\"timeLimit\":null,\"overlap\":\"skip\""},
        {{"--overlap", "STOP", "--time-limit", "999999"},
         999999,
         OverlapReplace,
         "# kelvantab entry=1 time-limit=999999 overlap=stop\n",
         "\"timeLimit\":999999,\"overlap\":\"stop\""},
        {{"--time-limit", "0", "--overlap", "start"},
         0,
         0,
         "# kelvantab entry=1\n",
         "\"timeLimit\":null,\"overlap\":\"start\""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"add", "root", "*/5 * * * *", "job", "--no-notify"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        TabResult added = RunTab(arguments);
        ASSERT_EQ(added.status, 0) << added.err;
        EXPECT_EQ(added.out, "1\n");
        const std::u16string entry = EntryPath(u"root", 1);
        // A rule of 0 must leave no value at all. Loading alone could not tell this, because a
        // missing value and a stored 0 both read as 0.
        EXPECT_EQ(ValueExists(entry, u"TimeLimit"), c.timeLimit != 0) << c.comment;
        EXPECT_EQ(ValueExists(entry, u"Overlap"), c.overlap != 0) << c.comment;
        EXPECT_EQ(Load("root")->FindEntry(1)->TimeLimit, c.timeLimit);
        EXPECT_EQ(Load("root")->FindEntry(1)->Overlap, c.overlap);

        TabResult listed = RunTab({"list", "root"});
        EXPECT_NE(listed.out.find(c.comment), std::string::npos) << listed.out;
        EXPECT_NE(RunTab({"list", "root", "--json"}).out.find(c.json), std::string::npos);
        // The listing read back changes nothing.
        const std::string before = Dump();
        ASSERT_EQ(
            RunTab({"import", "root", File("list", listed.out), "--replace", "--no-notify"}).status,
            0);
        EXPECT_EQ(Dump(), before) << c.comment;
        // Clears the account for the next case, which again expects its entry to get number 1.
        ASSERT_EQ(RunTab({"remove", "root", "1", "--no-notify"}).status, 0);
    }

    // A replace whose line dropped the rules removes their values.
    ASSERT_EQ(RunTab({"add", "root", "0 1 * * *", "job", "--time-limit", "5", "--overlap", "skip",
                      "--no-notify"})
                  .status,
              0);
    // The directive ties the line to entry 1 but names no rules, so the rules are meant to be
    // gone. CmdString is checked at the end to show that the entry itself stayed and was not
    // simply removed.
    ASSERT_EQ(RunTab({"import", "root", "-", "--replace", "--no-notify"},
                     "# kelvantab entry=1\n0 1 * * * job\n")
                  .status,
              0);
    EXPECT_FALSE(ValueExists(EntryPath(u"root", 1), u"TimeLimit"));
    EXPECT_FALSE(ValueExists(EntryPath(u"root", 1), u"Overlap"));
    EXPECT_TRUE(ValueExists(EntryPath(u"root", 1), u"CmdString"));
}

// The mail rule and MAILTO that add sets, as list shows them and as the
// listing read back keeps them; a rule of 0 (mail the output) is a rule.
TEST_F(Kelvantab, AddSetsTheMailRuleAndMailtoAndListKeepsThem) {
    // NoMailRule stands for no stored value, whereas MailOnOutput is a rule that has to be stored.
    // An empty --mail-to is not the same as none: it is kept and listed as \"MAILTO=\". A null
    // mailto means that the listing is not searched for one.
    const struct {
        std::vector<std::string> options;
        uint8_t rule;
        const char* comment;
        const char* json;
        const char* mailto;
    } cases[] = {
        {{}, NoMailRule, "# kelvantab entry=1\n", "\"mailOn\":null", nullptr},
        {{"--mail-on", "failure"}, MailOnFailure, "# kelvantab entry=1 mail=failure\n",
         "\"mailOn\":\"failure\"", nullptr},
        {{"--mail-on", "Output", "--mail-to", "ops@example.org,alice"}, MailOnOutput,
         "# kelvantab entry=1 mail=output\n", "\"mailOn\":\"output\"",
         "MAILTO=ops@example.org,alice\n"},
        {{"--mail-to", ""}, NoMailRule, "# kelvantab entry=1\n", "\"mailOn\":null", "MAILTO=\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"add", "root", "*/5 * * * *", "job", "--no-notify"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        TabResult added = RunTab(arguments);
        ASSERT_EQ(added.status, 0) << added.err;
        EXPECT_EQ(ValueExists(EntryPath(u"root", 1), u"MailOn"), c.rule != NoMailRule);
        EXPECT_EQ(Load("root")->FindEntry(1)->MailOn(), c.rule);
        TabResult listed = RunTab({"list", "root"});
        EXPECT_NE(listed.out.find(c.comment), std::string::npos) << listed.out;
        if (c.mailto != nullptr) {
            EXPECT_NE(listed.out.find(c.mailto), std::string::npos) << listed.out;
        }
        EXPECT_NE(RunTab({"list", "root", "--json"}).out.find(c.json), std::string::npos);
        const std::string before = Dump();
        ASSERT_EQ(
            RunTab({"import", "root", File("list", listed.out), "--replace", "--no-notify"}).status,
            0);
        EXPECT_EQ(Dump(), before) << c.comment;
        ASSERT_EQ(RunTab({"remove", "root", "1", "--no-notify"}).status, 0);
    }
    // The second value contains a newline. MAILTO takes one line in a listing, so the rest would
    // become a line of its own when read back.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--mail-on", "sometimes"},
          std::vector<std::string>{"--mail-to", "a@b\nBcc: c@d"}}) {
        std::vector<std::string> arguments = {"add", "root", "*/5 * * * *", "job", "--no-notify"};
        arguments.insert(arguments.end(), bad.begin(), bad.end());
        EXPECT_EQ(RunTab(arguments).status, 2) << bad[1];
    }
    // The parser is called directly here: an unknown mail rule in a directive comment has to make
    // Parse fail, not be passed over as an ordinary comment.
    CrontabParser parser({});
    EXPECT_FALSE(parser.Parse("# kelvantab mail=sometimes\n1 1 * * * a\n"));
}

TEST_F(Kelvantab, UsageFaultsAreBadInputAndHelpIsNot) {
    TabResult help = RunTab({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: kelvantab", 0), 0u);
    // Columns count within the argument at fault, not within a whole crontab line: \"* * * *\" is
    // seven characters long, so the missing field is reported at column 8. The limit 4294967297 is
    // 2^32 + 1 and would become 1 if it were cut to 32 bits before the range check. An import from
    // \"-\" cannot take a password too, as both would read standard input.
    const struct {
        std::vector<std::string> arguments;
        const char* says;
    } cases[] = {
        {{}, "Usage: kelvantab"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"list", "--bogus"}, "--bogus: unknown option"},
        {{"list", "--computer"}, "needs a value"},
        {{"list", "a", "b"}, "list: too many arguments"},
        {{"add", "root", "* * * *", "x"},
         "the schedule, column 8: the day of week field is missing"},
        {{"add", "root", "* * * * * *", "x"}, "more than the five time fields"},
        {{"remove", "root", "zero"}, "'zero' is not an entry number"},
        {{"add", "root", "* * * * *", "x", "--priority", "urgent"}, "--priority is realtime"},
        {{"add", "root", "* * * * *", "x", "--time-limit", "ten"}, "--time-limit is whole minutes"},
        {{"add", "root", "* * * * *", "x", "--time-limit", "-1"}, "--time-limit is whole minutes"},
        {{"add", "root", "* * * * *", "x", "--time-limit", ""}, "--time-limit is whole minutes"},
        {{"add", "root", "* * * * *", "x", "--time-limit", "1000000"}, "0 (none) to 999999"},
        {{"add", "root", "* * * * *", "x", "--time-limit", "4294967297"}, "--time-limit is whole"},
        {{"add", "root", "* * * * *", "x", "--overlap", "queue"}, "--overlap is start, skip or"},
        {{"add", "root", "* * * * *", "x", "--overlap"}, "--overlap: needs a value"},
        {{"import", "root", "-", "--password-stdin"}, "needs the lines from a FILE"},
        {{"add", "root", "* * * * *", "echo \xe2\x82"},
         "the command, column 6: the command is not"},
        {{"add", "root", "* * * * *", std::string(64 * 1024 + 1, 'y')},
         "column 65537: the command is 65537 bytes long"},
    };
    for (const auto& c : cases) {
        TabResult result = RunTab(c.arguments);
        EXPECT_EQ(result.status, 2) << c.says;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
    // An unknown account is status 1 and not 2: the arguments are in order, and only the computer
    // can say that there is no such account.
    TabResult missing = RunTab({"list", "nosuchaccountkv"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no account 'nosuchaccountkv' on TABTEST"), std::string::npos);
}

TEST_F(Kelvantab, AStoppedServiceIsAWarningAndNoNotifyIsQuiet) {
    ASSERT_EQ(RunTab({"allow", "root", "--no-notify"}).status, 0);
    // The lines come from standard input, and --no-notify is left out on purpose. The service
    // cannot be reached, yet the status is 0, because the import itself succeeded.
    TabResult told = RunTab({"import", "root", "-"}, "1 1 * * * x\n");
    EXPECT_EQ(told.status, 0);
    EXPECT_NE(
        told.err.find("warning: the kelvand service on TABTEST did not take the notification"),
        std::string::npos)
        << told.err;
    TabResult quiet = RunTab({"import", "root", "-", "--no-notify"}, "2 2 * * * y\n");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
}

// A user who is no administrator of the computer is refused, and nothing
// changes.
TEST_F(Kelvantab, ANonAdministratorIsRefused) {
    TestUser user;
    ASSERT_TRUE(user.IsCreated());
    ASSERT_EQ(RunTab({"import", "root", "-", "--no-notify"}, "1 1 * * * x\n").status, 0);
    // The root folder is open to everyone, as an installed one is; the
    // registry itself keeps its own mode.
    std::filesystem::permissions(m_root, std::filesystem::perms::all);
    const std::string before = Dump();
    // One reading command and three that would write. The import's input is a valid line, so a
    // refusal cannot be due to the text.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"list"}, {"import", "root", "-"}, {"allow", user.Name()}, {"remove", "root", "1"}}) {
        // The third argument goes in front of the command: it sets the root folder and lets
        // runuser start the command as the test's user. The program is the same as in the other
        // tests, just run without administrator rights.
        TabResult result =
            RunTab(arguments, "2 2 * * * y\n",
                   "PLATFORM_ROOT=" + ShellQuoted(m_root) + " runuser -u " + user.Name() + " --");
        EXPECT_EQ(result.status, 1) << arguments[0] << ": " << result.err;
        // Not an administrator, the user is sent to the service, which here
        // does not run; the registry is never written.
        EXPECT_NE(result.err.find("kelvantab: the service is not running on "), std::string::npos)
            << result.err;
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(Dump(), before);
}

} // namespace

namespace {

// Two accounts whose names differ only in letter case, as `useradd
// --badname` makes them; removed again by the destructor.
class CaseTwinUsers {
public:
    CaseTwinUsers() {
        // The process id keeps the names of test runs going on at the same time apart. For id 42
        // the pair is \"kvtabtw42x\" and \"kvtabTw42X\": the letter at index 5 and the last one
        // differ in case, the rest is equal.
        const std::string lower = "kvtabtw" + std::to_string(getpid()) + "x";
        std::string upper = lower;
        upper[5] = 'T';
        upper.back() = 'X';
        m_names = {lower, upper};
        for (const auto& name : m_names) {
            // Once one account could not be made, the && skips the next useradd and the flag stays
            // false. A test has to check IsCreated before it uses the names.
            m_created = m_created &&
                        RunShell("useradd --badname -M -N -s /bin/sh " + name + " >/dev/null 2>&1");
        }
    }
    ~CaseTwinUsers() {
        // Both names are tried even if creation stopped half way. The result of userdel is
        // ignored, as the account may not exist.
        for (const auto& name : m_names)
            RunShell("userdel " + name + " >/dev/null 2>&1");
    }
    bool IsCreated() const { return m_created; }
    const std::string& Name(int i) const { return m_names[i]; }

private:
    std::vector<std::string> m_names;
    bool m_created = true;
};

} // namespace

// The registry finds an account's key and marker ignoring letter case: an
// entry written for one of a pair would be the other's.
TEST_F(Kelvantab, AccountsThatDifferOnlyInCaseAreNeverWritten) {
    CaseTwinUsers twins;
    ASSERT_TRUE(twins.IsCreated());
    const std::string before = Dump();
    // Both names are tried, so it does not matter which account was created first or which one a
    // lookup would find. Add and import are both refused, with status 1, and the dump at the end
    // covers the four attempts.
    for (int i : {0, 1}) {
        TabResult added =
            RunTab({"add", twins.Name(i), "* * * * *", "echo " + std::to_string(i), "--no-notify"});
        EXPECT_EQ(added.status, 1) << twins.Name(i);
        EXPECT_NE(added.err.find("differ only in letter case"), std::string::npos) << added.err;
        EXPECT_NE(added.err.find("nothing was changed"), std::string::npos) << added.err;
        TabResult imported = RunTab({"import", twins.Name(i), "-", "--no-notify"}, "1 1 * * * x\n");
        EXPECT_EQ(imported.status, 1) << imported.err;
    }
    EXPECT_EQ(Dump(), before);
}

// A schedule read short is no schedule: a damaged page under an account's
// entries fails every command that reads them, with the registry's code,
// and changes nothing.
TEST_F(Kelvantab, ADamagedRegistryFailsTheReadInsteadOfShowingFewerEntries) {
    // The 300 commands hold more than 60000 bytes together, so the account's values spread over
    // many pages of the database. Damaging one of them then leaves the others readable, which is
    // the case where a careless read would show a shorter schedule.
    std::string lines;
    for (int i = 0; i < 300; ++i)
        lines += "1 1 * * * echo " + std::to_string(i) + " " + std::string(200, 'x') + "\n";
    ASSERT_EQ(RunTab({"import", "root", "-", "--no-notify"}, lines).status, 0);
    std::string why;
    // The helper says in `why` when it could not damage a page. The test is then skipped, since
    // the commands would rightly succeed.
    if (!ZeroNewestValuePage(why))
        GTEST_SKIP() << why;
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"list", "root"},
             {"accounts"},
             {"export", "root"},
             {"add", "root", "* * * * *", "more", "--no-notify"}}) {
        TabResult result = RunTab(arguments);
        EXPECT_EQ(result.status, 1) << arguments[0] << ": " << result.err;
        EXPECT_NE(result.err.find("The schedule of root cannot be read: The configuration "
                                  "registry database is corrupt. (error 1015)"),
                  std::string::npos)
            << arguments[0] << ": " << result.err;
        // The message must blame the registry and not the entries, which were valid when they were
        // written.
        EXPECT_EQ(result.err.find("Invalid kelvedit registry entries"), std::string::npos)
            << result.err;
    }
}

// A full disk is named as such, not only by the code of the step that met it.
TEST_F(Kelvantab, AFullDiskIsNamedWhenAChangeCannotBeWritten) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a file system";
    const std::string disk = m_work + "/disk";
    std::filesystem::create_directory(disk);
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m,mode=0755"), 0);
    // Created right after the mount, so the file system is also unmounted when an assertion below
    // leaves the test early. MNT_DETACH takes it out of the tree even if something still has a
    // file open there.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};
    // The checkpoint moves the write-ahead log into the database file and cuts the log to zero
    // length. The copy is then complete in registry.db and takes less of the 1 MiB available.
    ASSERT_TRUE(RunShell("sqlite3 '" + m_root +
                         "/registry.db' 'PRAGMA wal_checkpoint(TRUNCATE);' "
                         ">/dev/null 2>&1 && cp -a '" +
                         m_root + "/.' '" + disk + "/'"));
    const std::string root = disk;
    const std::string filler = disk + "/filler";
    {
        // Writes blocks of 4096 bytes until one fails. The flush after each block hands it to the
        // file system at once, so the failure ends the loop. The enclosing braces close the file
        // before it is shortened.
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'f');
        while (out.write(block.data(), block.size()) && out.flush()) {
        }
    }
    // Gives back 48 KiB, that is 49152 bytes: some room to begin the work, but less than the 60000
    // bytes of the command below. That command is still under the limit of 65536, so it is not
    // refused for its length first.
    ASSERT_EQ(::truncate(filler.c_str(), std::filesystem::file_size(filler) - 48 * 1024), 0);
    TabResult added = RunTab({"add", "root", "* * * * *", std::string(60000, 'z'), "--no-notify"},
                             "", "PLATFORM_ROOT=" + ShellQuoted(root));
    EXPECT_EQ(added.status, 1) << added.err;
    EXPECT_NE(added.err.find("There is not enough space on the disk. (error 112)"),
              std::string::npos)
        << added.err;
}
