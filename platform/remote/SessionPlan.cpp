// How a session to a computer is started: the network map says whether the
// computer is another root of this machine or a host for ssh, the settings
// of platform.conf say how ssh is run and what the far side runs.
#include "platform/common/Text.h"
#include "platform/remote/Computer.h"
#include "platform/remote/NetworkMap.h"
#include "platform/remote/SessionPool.h"
#include "platform/root/Root.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <unistd.h>

namespace platform::remote {

namespace {

constexpr const char* kDefaultBridgeCommand = "platformctl bridge";

// The whole text must be one decimal number that fits 32 bits, otherwise the fallback is used:
// "250" gives 250, while "", "250ms", " 250", "-1" and "4294967296" all give the fallback. "0" is
// a number and is kept, which is how remote_cache_ms turns batch answers off.
uint32_t NumberSetting(const std::string& key, uint32_t fallback) {
    const std::string text = Root::Setting(key, "");
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return text.empty() || error != std::errc() || end != text.data() + text.size() ? fallback
                                                                                    : value;
}

// The far side's shell sees the command as one line: quote each word.
std::string ShellQuoted(const std::string& word) {
    // Inside single quotes a POSIX shell takes everything literally except the quote itself, so a
    // quote closes the text, is written escaped, and opens it again: it's becomes 'it'\''s'. An
    // empty word becomes '' and still counts as a word.
    std::string quoted = "'";
    for (char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// platformctl of this installation: beside the running program, else where
// the build put it.
std::string LocalBridgeProgram() {
    char self[PATH_MAX] = {};
    // readlink writes no terminating zero, so the string below is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string dir(self, static_cast<size_t>(n));
        dir = dir.substr(0, dir.find_last_of('/'));
        const std::string beside = dir + "/platformctl";
        if (::access(beside.c_str(), X_OK) == 0) {
            return beside;
        }
    }
#ifdef KV_BIN_DIR
    return std::string(KV_BIN_DIR) + "/platformctl";
#else
    return "platformctl";
#endif
}

// A map entry that names a program or a root decides the command, and bridge_command is then
// ignored. With only the root "/srv/a b" the result is 'platformctl' --root '/srv/a b' bridge. The
// setting is returned unquoted, since it is a command line of its own and may hold several words.
std::string FarCommand(const MappedComputer* mapped) {
    if (mapped != nullptr && (!mapped->bridgeProgram.empty() || !mapped->farRoot.empty())) {
        std::string command =
            ShellQuoted(mapped->bridgeProgram.empty() ? "platformctl" : mapped->bridgeProgram);
        if (!mapped->farRoot.empty()) {
            command += " --root " + ShellQuoted(mapped->farRoot);
        }
        return command + " bridge";
    }
    return Root::Setting("bridge_command", kDefaultBridgeCommand);
}

} // namespace

// `plan` is assigned only on success and `why` only on failure.
Status PlanSession(const std::u16string& computer, SessionPlan& plan, std::string& why) {
    const std::u16string bare = BareComputerName(computer);
    const std::string name = ToUtf8(bare);
    if (!NetworkMap::IsSafeHostName(name) || name.find(':') != std::string::npos) {
        why = "'" + name + "' is not a computer name";
        return Status::Unreachable;
    }
    const NetworkMap map = NetworkMap::LoadCurrent();
    // A refused map fails every computer, even one it may not list, instead of falling back to
    // plain ssh.
    if (!map.Refusal().empty()) {
        why = "the network map is not used: " + map.Refusal();
        return Status::Unreachable;
    }
    const MappedComputer* mapped = map.Find(bare);
    // Without this lookup a computer whose line was skipped would look unmapped and be reached by
    // ssh under its own name.
    const MapProblem* problem = mapped == nullptr ? map.FindProblem(bare) : nullptr;
    if (problem != nullptr) {
        why = "the network map's line for " + name + " was skipped (" + Root::NetworkMapFile() +
              ":" + std::to_string(problem->line) + ": " + problem->text + ")";
        return Status::Unreachable;
    }
    SessionPlan made;
    made.connectTimeoutMs = NumberSetting("remote_connect_timeout_ms", 30000);
    made.callTimeoutMs = NumberSetting("remote_call_timeout_ms", 120000);
    // A batch older than a second would be old data, whatever the setting says.
    made.cacheMs = std::min<uint32_t>(NumberSetting("remote_cache_ms", 200), 1000);
    if (mapped != nullptr && mapped->method == ReachMethod::Local) {
        // No shell splits these words, so the root goes in unquoted, unlike in FarCommand.
        made.argv = {LocalBridgeProgram(), "--root", mapped->farRoot, "bridge"};
        made.description = "the bridge of " + name + " (root " + mapped->farRoot + ")";
        plan = std::move(made);
        return Status::Success;
    }
    const std::string host = mapped != nullptr ? mapped->host : name;
    // BatchMode makes ssh fail rather than prompt, and strict checking refuses unknown host keys;
    // Classify recognises such failures in ssh's stderr. ConnectTimeout counts seconds, unlike the
    // millisecond settings above.
    made.argv = {Root::Setting("ssh_program", "ssh"),
                 "-T",
                 "-o",
                 "BatchMode=yes",
                 "-o",
                 "StrictHostKeyChecking=yes",
                 "-o",
                 "ConnectTimeout=" + std::to_string(NumberSetting("ssh_connect_timeout", 10))};
    const std::string knownHosts = Root::Setting("ssh_known_hosts", "");
    if (!knownHosts.empty()) {
        // The one file host keys are checked against.
        made.argv.insert(made.argv.end(), {"-o", "UserKnownHostsFile=" + knownHosts, "-o",
                                           "GlobalKnownHostsFile=/dev/null"});
    }
    const std::string identity = Root::Setting("ssh_identity", "");
    // IdentitiesOnly keeps ssh from also offering the agent's other keys, which could use up the
    // server's allowed attempts.
    if (!identity.empty()) {
        made.argv.insert(made.argv.end(), {"-i", identity, "-o", "IdentitiesOnly=yes"});
    }
    const std::string config = Root::Setting("ssh_config", "");
    if (!config.empty()) {
        made.argv.insert(made.argv.end(), {"-F", config});
    }
    // Port 0 means none was given, which leaves the choice to ssh and its configuration.
    if (mapped != nullptr && mapped->port != 0) {
        made.argv.insert(made.argv.end(), {"-p", std::to_string(mapped->port)});
    }
    if (mapped != nullptr && !mapped->user.empty()) {
        made.argv.insert(made.argv.end(), {"-l", mapped->user});
    }
    // Options must be added before this point: "--" ends them, so the host cannot be read as one.
    // The far command is a single argument.
    made.argv.insert(made.argv.end(), {"--", host, FarCommand(mapped)});
    made.description = "ssh to " + name + (host != name ? " (" + host + ")" : "");
    plan = std::move(made);
    return Status::Success;
}

} // namespace platform::remote
