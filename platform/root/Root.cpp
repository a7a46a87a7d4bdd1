#include "platform/root/Root.h"

#include "platform/common/Text.h"
#include "platform/root/RootFiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* kDefaultRoot = "/var/lib/platform-root";

// Every setting the layer and its programs read, commented out with its
// default, so that an administrator edits lines instead of looking names up.
// A default that depends on the root is written with <root> standing for it.
constexpr const char* kDefaultConf =
    "# Settings of this computer's platform layer: key=value lines; '#' starts a comment.\n"
    "# Each setting below is commented out with its default; <root> stands for this\n"
    "# root's folder.\n"
    "#\n"
    "# Unix groups whose members are the computer's administrators. The first one\n"
    "# that exists owns the registry database.\n"
    "#admin_groups=sudo,wheel\n"
    "#\n"
    "# The drive map: a drive letter and the Linux folder it stands for. A letter\n"
    "# without a setting maps to <root>/drives/<letter>.\n"
    "#drive.C=/srv/c\n"
    "#\n"
    "# The Windows folder that %SystemRoot% names; its System32 is the system directory.\n"
    "#systemroot=C:\\WINNT\n"
    "#\n"
    "# Remote computers (see the network map, <root>/netmap).\n"
    "# The command ssh runs on the far side.\n"
    "#bridge_command=platformctl bridge\n"
    "# The ssh client.\n"
    "#ssh_program=ssh\n"
    "# The private key to log on with (-i, only that key); none by default.\n"
    "#ssh_identity=\n"
    "# The one known hosts file host keys are checked against; none by default.\n"
    "#ssh_known_hosts=\n"
    "# ssh's configuration file (-F), e.g. /dev/null; none by default.\n"
    "#ssh_config=\n"
    "# Seconds for the TCP connection.\n"
    "#ssh_connect_timeout=10\n"
    "# ssh's keep-alives: seconds between them, and how many may go unanswered.\n"
    "#ssh_server_alive_interval=5\n"
    "#ssh_server_alive_count_max=3\n"
    "# ssh's connection sharing: successive commands use one connection, through a\n"
    "# socket in the user's runtime folder (else /tmp/kv-ssh-UID, mode 0700), kept\n"
    "# for so many seconds after the last. An empty setting leaves the option to\n"
    "# ssh's own configuration.\n"
    "#ssh_control_master=auto\n"
    "#ssh_control_path=${XDG_RUNTIME_DIR}/kv-%C\n"
    "#ssh_control_persist=60\n"
    "# Milliseconds until the bridge has answered its hello.\n"
    "#remote_connect_timeout_ms=30000\n"
    "# Milliseconds until a request's reply.\n"
    "#remote_call_timeout_ms=120000\n"
    "# How long a batch of registry reads may answer calls, in milliseconds (at most\n"
    "# 1000; 0: every call is a request of its own).\n"
    "#remote_cache_ms=200\n"
    "# An Ansible INI inventory whose groups and hosts join the network map's\n"
    "# (kelvantab and platformctl --computer @GROUP); none by default.\n"
    "#inventory=\n"
    "#\n"
    "# The cron service's schedule: the file that names this boot (a new one runs the\n"
    "# entries that run at start-up), the machine's identifier, and 1 to make each\n"
    "# entry's random delay the same on every run (different per computer).\n"
    "#boot_id_file=/proc/sys/kernel/random/boot_id\n"
    "#machine_id_file=/etc/machine-id\n"
    "#random_delay.fixed=0\n"
    "#\n"
    "# The network browser: the provider's name, and for tests a slow browse or one\n"
    "# failing at providers, workgroups or computers.\n"
    "#network_provider=Microsoft Windows Network\n"
    "#network_delay_ms=\n"
    "#network_fail_level=\n"
    "#\n"
    "# Where setup puts the desktop's menu: an XDG data folder and an XDG config\n"
    "# folder. /usr/local/share and /etc/xdg put it in the system's menu.\n"
    "#desktop.data=<root>/desktop/share\n"
    "#desktop.config=<root>/desktop/config\n"
    "#\n"
    "# The interactive desktop, where the tasks allowed to interact with it open\n"
    "# their windows: an X display and its authority file, or a Wayland display\n"
    "# and its runtime folder, and the console user. Unset, the console user's\n"
    "# session is looked for; desktop.display=none: this computer has none.\n"
    "#desktop.display=\n"
    "#desktop.xauthority=\n"
    "#desktop.wayland_display=\n"
    "#desktop.runtime_dir=\n"
    "#desktop.user=\n"
    "#\n"
    "# A variable added to (or replaced in) the environment of every task kelvand2\n"
    "# starts, one line per variable; LOGNAME, USER and the desktop's variables\n"
    "# cannot be set this way.\n"
    "#task_env.LANG=C.UTF-8\n"
    "#\n"
    "# The cgroup2 mount below which each task gets a control group of its own,\n"
    "# so that a time limit ends everything it started; none: process groups only.\n"
    "#task_cgroup_mount=/sys/fs/cgroup\n"
    "#\n"
    "# kelvand2's run history: the runs kept of each entry, and the days a run is kept.\n"
    "#history_runs=100\n"
    "#history_days=30\n"
    "#\n"
    "# Who may keep a schedule of their own with kelvantab without being an\n"
    "# administrator (through the service, which checks who asks): allowed (the\n"
    "# accounts on the Allow list), all, or none; and the entries each may keep.\n"
    "#self_service=allowed\n"
    "#self_service.max_entries=1000\n"
    "#\n"
    "# How kelvand2 reports runs: mail through the system's mailer (mail.on: output,\n"
    "# failure, always or never, for entries without a MailOn value; mail.to: who\n"
    "# gets the mail nobody else would), the journal or else syslog (journal=0: neither),\n"
    "# and a Prometheus textfile for node_exporter (off: none).\n"
    "#mail.sendmail=/usr/sbin/sendmail\n"
    "#mail.on=output\n"
    "#mail.to=\n"
    "#mail.timeout_s=60\n"
    "#journal=1\n"
    "#syslog.socket=/dev/log\n"
    "#metrics.textfile_dir=/var/lib/prometheus/node-exporter\n";

// Creates one folder of the root with the given mode; an existing folder is
// left as it is.
Status MakeFolder(const std::string& path, mode_t mode) {
    if (mkdir(path.c_str(), mode) == 0) {
        // The umask must not weaken what the layer relies on (secret/ for root only).
        chmod(path.c_str(), mode);
        return Status::Success;
    }
    if (errno == EEXIST) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? Status::Success
                                                                   : Status::AlreadyExists;
    }
    return errno == EACCES || errno == EPERM ? Status::AccessDenied : Status::PathNotFound;
}

// Creates the folder and any missing parents, as `mkdir -p` does.
Status MakeFolders(const std::string& path, mode_t mode) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const Status s = MakeFolder(path.substr(0, slash), 0755);
        if (!Succeeded(s)) {
            return s;
        }
    }
    return MakeFolder(path, mode);
}

bool IsMissingOrEmpty(const std::string& path) {
    std::error_code error;
    return !std::filesystem::exists(path, error) || std::filesystem::is_empty(path, error);
}

// root:root 0644 whatever the umask: the settings say who administers the
// computer, so nobody else may change them, and every program reads them.
Status WriteDefaultConf(const std::string& file) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        return errno == EEXIST ? Status::Success : Status::AccessDenied;
    }
    const size_t size = std::strlen(kDefaultConf);
    bool ok = fchmod(fd, 0644) == 0 && (geteuid() != 0 || fchown(fd, 0, 0) == 0) &&
              write(fd, kDefaultConf, size) == static_cast<ssize_t>(size);
    ok = close(fd) == 0 && ok;
    return ok ? Status::Success : Status::AccessDenied;
}

} // namespace

std::string Root::Path() {
    const char* path = std::getenv("PLATFORM_ROOT");
    return path != nullptr && *path != '\0' ? std::string(path) : std::string(kDefaultRoot);
}

std::string Root::DefaultPath() {
    return kDefaultRoot;
}

void Root::Use(const std::string& path) {
    setenv("PLATFORM_ROOT", path.c_str(), 1);
}

Status CreateRootFiles(const std::string& path) {
    if (path.empty() || path[0] != '/') {
        return Status::InvalidParameter;
    }
    struct Folder {
        const char* name;
        mode_t mode;
    };
    const Folder kFolders[] = {
        {"", 0755},          {"/run", 0755},      {"/drives", 0755}, {"/drives/c", 0755},
        {"/drives/d", 0755}, {"/services", 0755}, {"/secret", 0700},
    };
    // Only a folder that was missing or empty becomes the administrators'
    // folder; an existing folder with other contents keeps its owner and mode.
    const bool fresh = IsMissingOrEmpty(path);
    for (const Folder& folder : kFolders) {
        const Status s = MakeFolders(path + folder.name, folder.mode);
        if (!Succeeded(s)) {
            return s;
        }
    }
    Status s = WriteDefaultConf(path + "/platform.conf");
    gid_t admins = 0;
    if (Succeeded(s) && fresh && FindAdministratorsGroup(path, admins) &&
        chown(path.c_str(), static_cast<uid_t>(-1), admins) == 0) {
        // SQLite creates the -wal and -shm files next to the database when a
        // connection finds none, so the group must be able to create files in
        // the root; the set-group-id bit gives them the group, so that every
        // administrator can open what another one created.
        chmod(path.c_str(), 02775);
    }
    return s;
}

std::string Root::Setting(const std::string& key, const std::string& fallback) {
    return RootSetting(Path(), key, fallback);
}

} // namespace platform
