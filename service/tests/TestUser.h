#pragma once

#include <string>

// A passwd account made for one test, with a random password, removed again
// by the destructor. Names are unique per process and instance, so tests that
// run at the same time never share one.
class TestUser {
public:
    explicit TestUser(const std::string& fullName = "Kelvan Test");
    ~TestUser();
    TestUser(const TestUser&) = delete;
    TestUser& operator=(const TestUser&) = delete;

    bool IsCreated() const { return m_created; }
    const std::string& Name() const { return m_name; }
    const std::string& Password() const { return m_password; }

private:
    std::string m_name;
    std::string m_password;
    bool m_created = false;
};

// Runs a shell command; true when it exited 0.
bool RunShell(const std::string& command);
// The same, tried again for a while: the account tools fail at once while
// another program holds the passwd files' lock.
bool RunShellWithRetries(const std::string& command);

// A name for an account of this test, which no other test, process or run
// uses (lower-case letters and digits, at most 16 characters).
std::string UniqueAccountName();
