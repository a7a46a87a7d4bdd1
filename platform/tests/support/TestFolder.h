#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// The folders a test makes outside its own memory: platform roots, work
// folders, sshd's files. Each is unique to the test and lies in the run's
// folder (TMPDIR, which tools/test.sh makes fresh for each run, else /tmp),
// so that nothing of one run meets another's and whatever a run leaves
// behind can be found.
namespace testsupport {

// The folder that a test's folders are made in.
std::string TemporaryBase();

// A new folder BASE/NAME-XXXXXX; empty when it cannot be made. Until
// RemoveTestFolder, the end of the test program, however it ends (a failed
// assertion, an abort, a kill), ends every process that still works in it
// and removes it.
std::string MakeTestFolder(const std::string& name);

// Ends every process that still works in `folder`, then removes it with
// everything in it. What a test calls at its TearDown, after it stopped its
// own processes the ordinary way.
void RemoveTestFolder(const std::string& folder);

// The processes other than this one that work in `folder`: it or a path
// under it is their program, their working folder, one of their arguments
// or environment values (PLATFORM_ROOT=FOLDER), or a file they hold open.
std::vector<pid_t> ProcessesIn(const std::string& folder);

// Kills those processes (and those that come while they are killed) and
// waits, bounded, until none is left; false when some stayed.
bool EndProcessesIn(const std::string& folder);

} // namespace testsupport
