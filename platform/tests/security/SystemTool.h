#pragma once

#include <string>
#include <vector>

namespace securitytest {

// Runs one of the system's account tools (useradd, groupadd, chpasswd...)
// with the given arguments and standard input, retrying while another test
// holds the account database's lock. Returns the tool's exit status.
int RunSystemTool(const std::vector<std::string>& argv, const std::string& input = {});

// A name no other test uses: prefix, this process's id and a counter.
std::string UniqueName(const std::string& prefix);

// A random password of letters and digits, made afresh for each account.
std::string RandomPassword();

} // namespace securitytest
