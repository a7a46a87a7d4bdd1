// The network map: what each line means and which lines are refused.
#include "RemoteFixture.h"

#include "platform/common/Text.h"
#include "platform/remote/NetworkMap.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;
using namespace platform::remote;

namespace {

// Loads small map files and checks the computers, workgroups and problems that come out. Three
// outcomes are told apart: Success, BadFormat when lines were skipped but the rest stays usable,
// and AccessDenied when the file as a whole is refused. The tests of the text go through the
// helper, which writes a real file in a folder made for each test; the last test writes its own,
// since there the owner, the mode and the kind of file decide.
class NetworkMapTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = remotetest::MakeTempFolder("kv-netmap"); }
    void TearDown() override { testsupport::RemoveTestFolder(m_dir); }

    Status Load(const std::string& text, NetworkMap& map, std::vector<MapProblem>& problems) {
        const std::string file = m_dir + "/netmap";
        // Removing the old file first gives each text a newly made one, with no mode or owner left
        // from an earlier call. On the first call there is nothing to remove, which is no error.
        std::filesystem::remove(file);
        remotetest::WriteFile(file, text);
        return NetworkMap::Load(file, map, problems);
    }

    std::string m_dir;
};

TEST_F(NetworkMapTest, LinesNameComputersInTheirWorkgroups) {
    NetworkMap map;
    std::vector<MapProblem> problems;
    ASSERT_EQ(Load("# the lab\n"
                   "computer EARLY\n"
                   "\n"
                   "workgroup LAB ONE\n"
                   "   computer Alpha ssh alpha.example.org user=admin port=2222\n"
                   "computer beta local /srv/roots/beta\n"
                   "workgroup OFFICE\n"
                   "computer GAMMA ssh 10.0.0.3 bridge=/opt/kv/platformctl root=/var/lib/kv\n"
                   "workgroup EMPTY\n",
                   map, problems),
              Status::Success);
    EXPECT_TRUE(problems.empty());
    // EARLY stands before any workgroup line and so brings in WORKGROUP, ahead of the named ones.
    // A workgroup's name may hold a space, and EMPTY is listed although no computer follows it.
    EXPECT_EQ(map.Workgroups(),
              (std::vector<std::u16string>{u"WORKGROUP", u"LAB ONE", u"OFFICE", u"EMPTY"}));

    const MappedComputer* alpha = map.Find(u"ALPHA");
    ASSERT_NE(alpha, nullptr);
    // The lookup ignores case, but the name keeps the spelling of the map.
    EXPECT_EQ(alpha->name, u"Alpha");
    EXPECT_EQ(alpha->workgroup, u"LAB ONE");
    EXPECT_EQ(alpha->method, ReachMethod::Ssh);
    EXPECT_EQ(alpha->host, "alpha.example.org");
    EXPECT_EQ(alpha->user, "admin");
    EXPECT_EQ(alpha->port, 2222);

    const MappedComputer* beta = map.Find(u"Beta");
    ASSERT_NE(beta, nullptr);
    EXPECT_EQ(beta->method, ReachMethod::Local);
    // The path of a local computer lands in the same field that root= fills for an ssh one, as
    // GAMMA shows below.
    EXPECT_EQ(beta->farRoot, "/srv/roots/beta");

    const MappedComputer* gamma = map.Find(u"gamma");
    ASSERT_NE(gamma, nullptr);
    EXPECT_EQ(gamma->bridgeProgram, "/opt/kv/platformctl");
    EXPECT_EQ(gamma->farRoot, "/var/lib/kv");
    // 0 stands for a port that was not given. It cannot be mistaken for a given one, because
    // port=0 is refused as a bad line.
    EXPECT_EQ(gamma->port, 0);

    const MappedComputer* early = map.Find(u"early");
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(early->workgroup, u"WORKGROUP");
    EXPECT_EQ(early->host, "EARLY"); // reached by ssh under its own name

    // Alpha and beta: a workgroup line holds for the computers after it until the next such line,
    // here OFFICE.
    EXPECT_EQ(map.ComputersOf(u"lab one").size(), 2u);
    EXPECT_TRUE(map.ComputersOf(u"EMPTY").empty());
    EXPECT_EQ(map.Find(u"DELTA"), nullptr);
}

TEST_F(NetworkMapTest, BadLinesAreReportedWithTheirNumbersAndSkipped) {
    // Each line breaks one rule: a word is missing, unknown or left over, a path is not absolute,
    // or a port is no whole number from 1 to 65535 (70000 is too large, 22x has a letter behind
    // it). Hosts and users may not begin with a dash, since ssh would read such a word as an
    // option.
    struct Case {
        const char* line;
    } cases[] = {
        {"computer"},
        {"computer -evil"},
        {"computer A;rm ssh host"},
        {"computer ONE ssh"},
        {"computer ONE ssh -oProxyCommand=sh"},
        {"computer ONE ssh host user=-x"},
        {"computer ONE ssh host port=0"},
        {"computer ONE ssh host port=70000"},
        {"computer ONE ssh host port=22x"},
        {"computer ONE ssh host colour=blue"},
        {"computer ONE ssh host user"},
        {"computer ONE ssh host bridge=relative/platformctl"},
        {"computer ONE local"},
        {"computer ONE local relative/root"},
        {"computer ONE local /a /b"},
        {"computer ONE telnet host"},
        {"workgroup"},
        {"printer LASER"},
    };
    for (const auto& c : cases) {
        NetworkMap map;
        std::vector<MapProblem> problems;
        EXPECT_EQ(
            Load(std::string("computer GOOD\n") + c.line + "\ncomputer ALSO\n", map, problems),
            Status::BadFormat)
            << c.line;
        // Exactly one problem: the bad line must not spoil the one after it. The check stops the
        // test on failure because problems[0] is read next.
        ASSERT_EQ(problems.size(), 1u) << c.line;
        EXPECT_EQ(problems[0].line, 2u) << c.line;
        EXPECT_FALSE(problems[0].text.empty());
        // The good lines around it stay.
        EXPECT_NE(map.Find(u"GOOD"), nullptr) << c.line;
        EXPECT_NE(map.Find(u"ALSO"), nullptr) << c.line;
        EXPECT_EQ(map.Find(u"ONE"), nullptr) << c.line;
        // A line for ONE keeps ONE from being reached any other way.
        const bool namesOne = std::string(c.line).rfind("computer ONE", 0) == 0;
        // rfind from position 0 can match only at the start, so namesOne is true for "computer ONE
        // ssh" and false for "computer" or "printer LASER". The lookup by "one" shows that
        // problems, too, are found without regard to case.
        const MapProblem* problem = map.FindProblem(u"one");
        EXPECT_EQ(problem != nullptr, namesOne) << c.line;
        if (problem != nullptr) {
            EXPECT_EQ(problem->line, 2u);
        }
        EXPECT_EQ(map.FindProblem(u"GOOD"), nullptr) << c.line;
    }
}

TEST_F(NetworkMapTest, AComputerNamedTwiceKeepsItsFirstLine) {
    NetworkMap map;
    std::vector<MapProblem> problems;
    // The two names differ only in case and therefore count as the same computer.
    EXPECT_EQ(Load("computer TWICE ssh first\ncomputer twice ssh second\n", map, problems),
              Status::BadFormat);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].line, 2u);
    EXPECT_EQ(map.Find(u"TWICE")->host, "first");
    EXPECT_EQ(map.FindProblem(u"TWICE"), nullptr); // the first line stays in force
}

TEST_F(NetworkMapTest, AMissingMapIsAnEmptyNetwork) {
    NetworkMap map;
    std::vector<MapProblem> problems;
    // Nothing was written to this folder, so the file does not exist; that is Success and not an
    // error.
    EXPECT_EQ(NetworkMap::Load(m_dir + "/none", map, problems), Status::Success);
    EXPECT_TRUE(map.Computers().empty());
    // Without a map even the default WORKGROUP is absent.
    EXPECT_TRUE(map.Workgroups().empty());
}

// The map says which host a session goes to and what runs there, so it is
// used only when nobody but root and the administrators could have written
// it; a refused map reaches no computer at all.
TEST_F(NetworkMapTest, AMapOthersMayWriteIsNotUsed) {
    const std::string file = m_dir + "/netmap";
    const std::string line = "computer EVIL ssh evil.example.org bridge=/tmp/evil-bridge\n";
    // The two 0664 rows differ only in the group, 4 or 27, so a group's right to write is judged
    // by which group it is. The last row has an acceptable mode and is refused for being a link.
    const struct {
        const char* name;
        mode_t mode;
        gid_t group;
        bool link;
        bool used;
    } cases[] = {
        {"root's, 0644", 0644, 0, false, true},
        {"writable by everybody", 0666, 0, false, false},
        {"writable by a group other than the administrators'", 0664, 4, false, false},
        {"writable by the administrators group", 0664, 27, false, true},
        {"a link to a file of root's", 0644, 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing a link leaves its target, so both names are cleared before each case.
        std::filesystem::remove(file);
        std::filesystem::remove(m_dir + "/real");
        remotetest::WriteFile(c.link ? m_dir + "/real" : file, line);
        if (c.link) {
            std::filesystem::create_symlink(m_dir + "/real", file);
        } else {
            // Giving a file to user 0 and to any group needs root, so the test has to run as root.
            // The link case skips both calls, and its mode and group are not applied.
            ASSERT_EQ(chown(file.c_str(), 0, c.group), 0);
            ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        }
        NetworkMap map;
        std::vector<MapProblem> problems;
        const Status loaded = NetworkMap::Load(file, map, problems);
        // The line itself is well formed in every case, so only the file can cause the refusal,
        // and the status is AccessDenied rather than BadFormat.
        EXPECT_EQ(loaded, c.used ? Status::Success : Status::AccessDenied);
        EXPECT_EQ(map.Find(u"EVIL") != nullptr, c.used);
        // Status, lookup and reason must agree: a used map has the computer and no refusal text, a
        // refused one has the text and no computer.
        EXPECT_EQ(map.Refusal().empty(), c.used) << map.Refusal();
    }
}

} // namespace
