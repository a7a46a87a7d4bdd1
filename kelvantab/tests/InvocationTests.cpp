// How command lines are read: crontab's spellings and options that must not
// set each other.
#include "kelvantab/Invocation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The program name goes in before any pointer is taken, because inserting moves the strings. The
// count leaves out the closing null pointer, as main's argc does. The words end with this call, so
// the invocation must not keep pointers into them.
bool ParseWords(std::vector<std::string> words, Invocation& invocation) {
    words.insert(words.begin(), "kelvantab");
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    return invocation.Parse(static_cast<int>(words.size()), argv.data());
}

// -ri has to mean the same as -r -i, two commands at once are refused, and -i is refused with
// list. "ls -l" is a single word, so its -l is no option.
TEST(Invocation, CrontabSpellingsNameTheirCommandsAndKeepEveryWord) {
    const struct {
        std::vector<std::string> words;
        bool parses;
        std::string command;
        std::vector<std::string> rest;
        bool ask;
    } cases[] = {
        {{"-l"}, true, "list", {}, false},
        {{"-e", "alice"}, true, "edit", {"alice"}, false},
        {{"-r", "-i"}, true, "remove-all", {}, true},
        {{"-ri", "alice"}, true, "remove-all", {"alice"}, true},
        {{"-l", "-e"}, false, "", {}, false},
        {{"-i", "list"}, false, "", {}, false},
        {{"add", "* * * * *", "ls -l"}, true, "add", {"* * * * *", "ls -l"}, false},
    };
    for (const auto& c : cases) {
        Invocation invocation;
        ASSERT_EQ(ParseWords(c.words, invocation), c.parses) << c.words[0];
        // After a refused parse the fields are not looked at; nothing is promised about them.
        if (!c.parses)
            continue;
        EXPECT_EQ(invocation.command, c.command);
        EXPECT_EQ(invocation.words, c.rest);
        EXPECT_EQ(invocation.ask, c.ask);
    }
}

TEST(Invocation, LineIsNotAlsoAll) {
    Invocation invocation;
    ASSERT_TRUE(ParseWords({"next", "--line", "* * * * *"}, invocation));
    EXPECT_EQ(invocation.line, "* * * * *");
    EXPECT_FALSE(invocation.all);
}

} // namespace
