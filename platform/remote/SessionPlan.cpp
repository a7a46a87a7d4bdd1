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
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::remote {

namespace {

constexpr const char* kDefaultBridgeCommand = "platformctl bridge";

uint32_t NumberSetting(const std::string& key, uint32_t fallback) {
    const std::string text = Root::Setting(key, "");
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return text.empty() || error != std::errc() || end != text.data() + text.size() ? fallback
                                                                                    : value;
}

// The far side's shell sees the command as one line: quote each word.
std::string ShellQuoted(const std::string& word) {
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

// A folder of this user's alone for ssh's shared connections: the runtime
// folder the login gave, else one made below /tmp. Empty when neither is
// safe (then no connection is shared).
std::string ControlFolder() {
    auto safe = [](const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
               (st.st_mode & 0077) == 0;
    };
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && safe(runtime)) {
        return runtime;
    }
    const std::string own = "/tmp/kv-ssh-" + std::to_string(::getuid());
    ::mkdir(own.c_str(), 0700);
    return safe(own) ? own : std::string();
}

// -o NAME=VALUE from a setting of platform.conf, or its default; a setting
// given empty leaves the option to ssh's own configuration.
void SshOption(std::vector<std::string>& argv, const char* option, const std::string& key,
               const std::string& fallback) {
    const std::string value = Root::Setting(key, fallback);
    if (!value.empty()) {
        argv.insert(argv.end(), {"-o", std::string(option) + "=" + value});
    }
}

} // namespace

Status PlanSession(const std::u16string& computer, SessionPlan& plan, std::string& why) {
    const std::u16string bare = BareComputerName(computer);
    const std::string name = ToUtf8(bare);
    if (!NetworkMap::IsSafeHostName(name) || name.find(':') != std::string::npos) {
        why = "'" + name + "' is not a computer name";
        return Status::Unreachable;
    }
    const NetworkMap map = NetworkMap::LoadCurrent();
    if (!map.Refusal().empty()) {
        why = "the network map is not used: " + map.Refusal();
        return Status::Unreachable;
    }
    const MappedComputer* mapped = map.Find(bare);
    const MapProblem* problem = mapped == nullptr ? map.FindProblem(bare) : nullptr;
    if (problem != nullptr) {
        why = "the network map's line for " + name + " was skipped (" + Root::NetworkMapFile() +
              ":" + std::to_string(problem->line) + ": " + problem->text + ")";
        return Status::Unreachable;
    }
    SessionPlan made;
    made.computer = name;
    made.connectTimeoutMs = NumberSetting("remote_connect_timeout_ms", 30000);
    made.callTimeoutMs = NumberSetting("remote_call_timeout_ms", 120000);
    // A batch older than a second would be old data, whatever the setting says.
    made.cacheMs = std::min<uint32_t>(NumberSetting("remote_cache_ms", 200), 1000);
    if (mapped != nullptr && mapped->method == ReachMethod::Local) {
        made.argv = {LocalBridgeProgram(), "--root", mapped->farRoot, "bridge"};
        made.description = "the bridge of " + name + " (root " + mapped->farRoot + ")";
        plan = std::move(made);
        return Status::Success;
    }
    const std::string host = mapped != nullptr ? mapped->host : name;
    made.argv = {Root::Setting("ssh_program", "ssh"),
                 "-T",
                 "-o",
                 "BatchMode=yes",
                 "-o",
                 "StrictHostKeyChecking=yes",
                 "-o",
                 "ConnectTimeout=" + std::to_string(NumberSetting("ssh_connect_timeout", 10))};
    // A far side gone silent is found in seconds, not at the call's end.
    SshOption(made.argv, "ServerAliveInterval", "ssh_server_alive_interval", "5");
    SshOption(made.argv, "ServerAliveCountMax", "ssh_server_alive_count_max", "3");
    // Successive commands share one connection, through a socket in a
    // folder of this user's alone.
    const std::string controlPath = Root::Setting("ssh_control_path", "-");
    const std::string folder = controlPath == "-" ? ControlFolder() : std::string();
    if (controlPath != "-" || !folder.empty()) {
        SshOption(made.argv, "ControlMaster", "ssh_control_master", "auto");
        SshOption(made.argv, "ControlPath", "ssh_control_path", folder + "/kv-%C");
        SshOption(made.argv, "ControlPersist", "ssh_control_persist", "60");
    }
    const std::string knownHosts = Root::Setting("ssh_known_hosts", "");
    if (!knownHosts.empty()) {
        // The one file host keys are checked against.
        made.argv.insert(made.argv.end(), {"-o", "UserKnownHostsFile=" + knownHosts, "-o",
                                           "GlobalKnownHostsFile=/dev/null"});
    }
    const std::string identity = Root::Setting("ssh_identity", "");
    if (!identity.empty()) {
        made.argv.insert(made.argv.end(), {"-i", identity, "-o", "IdentitiesOnly=yes"});
    }
    const std::string config = Root::Setting("ssh_config", "");
    if (!config.empty()) {
        made.argv.insert(made.argv.end(), {"-F", config});
    }
    if (mapped != nullptr && mapped->port != 0) {
        made.argv.insert(made.argv.end(), {"-p", std::to_string(mapped->port)});
    }
    if (mapped != nullptr && !mapped->user.empty()) {
        made.argv.insert(made.argv.end(), {"-l", mapped->user});
    }
    made.argv.insert(made.argv.end(), {"--", host, FarCommand(mapped)});
    made.description = "ssh to " + name + (host != name ? " (" + host + ")" : "");
    plan = std::move(made);
    return Status::Success;
}

} // namespace platform::remote
