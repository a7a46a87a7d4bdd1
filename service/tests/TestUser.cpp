#include "TestUser.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

namespace {

std::atomic<int> g_serial{0};

std::string
RandomText(size_t length,
           const char* letters = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789") {
    std::random_device device;
    std::uniform_int_distribution<size_t> pick(0, std::strlen(letters) - 1);
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text.push_back(letters[pick(device)]);
    }
    return text;
}

// The account tools lock the passwd files; tests that run at the same time
// may find them locked for a moment.
bool RunWithRetries(const std::string& command) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (RunShell(command)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

} // namespace

bool RunShell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

TestUser::TestUser(const std::string& fullName) {
    // A random part per process keeps tests that run at the same time apart.
    static const std::string processPart = RandomText(6, "abcdefghijkmnopqrstuvwxyz23456789");
    m_name = "kvt" + processPart + std::to_string(g_serial++);
    m_password = RandomText(20);
    m_created = RunWithRetries("useradd -M -N -s /bin/sh -c '" + fullName + "' " + m_name +
                               " >/dev/null 2>&1") &&
                RunWithRetries("echo '" + m_name + ":" + m_password + "' | chpasswd 2>/dev/null");
}

TestUser::~TestUser() {
    if (!m_name.empty()) {
        RunWithRetries("userdel " + m_name + " >/dev/null 2>&1 || ! id " + m_name +
                       " >/dev/null 2>&1");
    }
}
