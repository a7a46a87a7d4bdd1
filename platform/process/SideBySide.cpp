#include "platform/process/SideBySide.h"

#include "platform/common/Text.h"

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

struct Running {
    SideBySideRun* run = nullptr;
    pid_t pid = -1;
    int input = -1;         // our end of its standard input
    int reads[3] = {-1, -1, -1}; // output, errors, outcome
    size_t written = 0;
};

void CloseFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Starts one run; false when it could not (its exit status stays -1).
bool Start(SideBySideRun& run, Running& running) {
    int pipes[4][2];
    int made = 0;
    for (; made < 4; ++made) {
        if (::pipe2(pipes[made], O_CLOEXEC) != 0)
            break;
    }
    if (made < 4) {
        for (int i = 0; i < made; ++i) {
            ::close(pipes[i][0]);
            ::close(pipes[i][1]);
        }
        run.errors = "no pipe for the run";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipes[0][0], 0);
    for (int i = 1; i < 4; ++i)
        posix_spawn_file_actions_adddup2(&actions, pipes[i][1], i);
    std::vector<char*> argv;
    for (std::string& word : run.argv)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipes[0][0]);
    for (int i = 1; i < 4; ++i)
        ::close(pipes[i][1]);
    running = Running();
    running.run = &run;
    running.input = pipes[0][1];
    for (int i = 1; i < 4; ++i)
        running.reads[i - 1] = pipes[i][0];
    if (error != 0) {
        CloseFd(running.input);
        for (int& fd : running.reads)
            CloseFd(fd);
        run.errors = "cannot start " + run.argv[0];
        return false;
    }
    running.pid = pid;
    ::fcntl(running.input, F_SETFL, O_NONBLOCK);
    if (run.input.empty())
        CloseFd(running.input);
    return true;
}

bool Finished(const Running& running) {
    return running.input < 0 && running.reads[0] < 0 && running.reads[1] < 0 &&
           running.reads[2] < 0;
}

} // namespace

void RunSideBySide(std::vector<SideBySideRun>& runs, size_t parallel,
                   const std::function<void(SideBySideRun&)>& ended) {
    // A child that ends before reading its input must not end us.
    struct sigaction ignore {};
    struct sigaction saved {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &saved);
    parallel = parallel == 0 ? 1 : parallel;
    std::vector<Running> active;
    size_t next = 0;
    while (next < runs.size() || !active.empty()) {
        while (active.size() < parallel && next < runs.size()) {
            Running running;
            SideBySideRun& run = runs[next++];
            if (Start(run, running)) {
                active.push_back(running);
            } else {
                ended(run);
            }
        }
        std::vector<pollfd> polls;
        std::vector<std::pair<size_t, int>> owners; // active index, which (-1 input)
        for (size_t i = 0; i < active.size(); ++i) {
            if (active[i].input >= 0) {
                polls.push_back({active[i].input, POLLOUT, 0});
                owners.push_back({i, -1});
            }
            for (int k = 0; k < 3; ++k) {
                if (active[i].reads[k] >= 0) {
                    polls.push_back({active[i].reads[k], POLLIN, 0});
                    owners.push_back({i, k});
                }
            }
        }
        if (!polls.empty() && ::poll(polls.data(), polls.size(), -1) < 0 && errno != EINTR)
            break;
        for (size_t p = 0; p < polls.size(); ++p) {
            if (polls[p].revents == 0)
                continue;
            Running& running = active[owners[p].first];
            const int which = owners[p].second;
            if (which < 0) {
                const std::string& input = running.run->input;
                const ssize_t n = ::write(running.input, input.data() + running.written,
                                          input.size() - running.written);
                if (n > 0)
                    running.written += static_cast<size_t>(n);
                if (n < 0 && errno != EAGAIN && errno != EINTR)
                    running.written = input.size();
                if (running.written >= input.size())
                    CloseFd(running.input);
                continue;
            }
            char buffer[16384];
            const ssize_t n = ::read(running.reads[which], buffer, sizeof buffer);
            if (n > 0) {
                std::string& into = which == 0   ? running.run->output
                                    : which == 1 ? running.run->errors
                                                 : running.run->outcome;
                into.append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                CloseFd(running.reads[which]);
            }
        }
        for (size_t i = 0; i < active.size();) {
            if (!Finished(active[i])) {
                ++i;
                continue;
            }
            int status = 0;
            while (::waitpid(active[i].pid, &status, 0) < 0 && errno == EINTR) {
            }
            SideBySideRun& run = *active[i].run;
            run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            active.erase(active.begin() + static_cast<std::ptrdiff_t>(i));
            ended(run);
        }
    }
    sigaction(SIGPIPE, &saved, nullptr);
}

std::string FleetReport::Reason(const std::string& errors) const {
    std::istringstream in(errors);
    std::string line;
    std::string last;
    const std::string warning = m_program + ": warning:";
    while (std::getline(in, line)) {
        if (!line.empty() && line.rfind(warning, 0) != 0)
            last = line;
    }
    if (last.rfind(m_program + ": ", 0) == 0)
        last = last.substr(m_program.size() + 2);
    return last;
}

void FleetReport::Ended(const std::string& computer, const SideBySideRun& run, bool quiet) {
    ++m_runs;
    std::string outcome = run.exitStatus == 0 ? run.outcome : "failed";
    if (outcome.empty())
        outcome = "ok";
    std::string text = run.output;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (run.exitStatus == 0) {
        ++m_ok;
        m_changed += outcome == "changed";
        m_unchanged += outcome == "unchanged";
    } else {
        m_failed.push_back(computer);
        m_badInput += run.exitStatus == 2;
    }
    if (m_json) {
        const std::string reason = run.exitStatus != 0 ? Reason(run.errors) : std::string();
        // A command's own --json output is one JSON text, kept as it is.
        const bool json = !text.empty() && (text[0] == '{' || text[0] == '[');
        std::printf("{\"computer\":%s,\"outcome\":\"%s\",\"exitStatus\":%d,\"reason\":%s,"
                    "\"result\":%s}\n",
                    JsonString(FromUtf8(computer)).c_str(), outcome.c_str(), run.exitStatus,
                    JsonString(FromUtf8(reason)).c_str(),
                    json           ? text.c_str()
                    : text.empty() ? "null"
                                   : JsonString(FromUtf8(text)).c_str());
        std::fflush(stdout);
        return;
    }
    if (quiet && run.exitStatus == 0)
        return;
    std::string reason = run.exitStatus != 0                           ? Reason(run.errors)
                         : text.find('\n') == std::string::npos && !quiet ? text
                                                                        : std::string();
    if (reason.rfind(outcome + ": ", 0) == 0)
        reason.erase(0, outcome.size() + 2);
    std::printf("%-20s %-9s %s\n", computer.c_str(), outcome.c_str(), reason.c_str());
    if (run.exitStatus == 0 && reason.empty() && !text.empty() && !quiet) {
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            std::printf("    %s\n", line.c_str());
    }
    std::fflush(stdout);
}

void FleetReport::PrintSummary() const {
    std::string summary = "ok=" + std::to_string(m_ok) + " changed=" + std::to_string(m_changed) +
                          " unchanged=" + std::to_string(m_unchanged) +
                          " failed=" + std::to_string(m_failed.size());
    if (!m_failed.empty()) {
        // The lines above name every one; the summary names the first few.
        constexpr size_t Named = 10;
        std::string list;
        for (size_t i = 0; i < m_failed.size() && i < Named; ++i)
            list += (list.empty() ? "" : ", ") + m_failed[i];
        if (m_failed.size() > Named)
            list += " and " + std::to_string(m_failed.size() - Named) + " more";
        summary += " (" + list + ")";
    }
    std::fprintf(m_json ? stderr : stdout, "%s\n", summary.c_str());
}

int FleetReport::ExitStatus() const {
    if (m_failed.empty())
        return 0;
    return m_badInput == m_runs ? 2 : 1;
}

} // namespace platform
