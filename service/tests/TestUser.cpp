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

} // namespace

// Other runs and other programs of the machine add and remove accounts too,
// so the lock may be held for seconds: a generous bound, left only by a
// test that fails anyway.
bool RunShellWithRetries(const std::string& command) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (RunShell(command)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

std::string UniqueAccountName() {
    // A random part per process keeps tests that run at the same time apart.
    static const std::string processPart = RandomText(6, "abcdefghijkmnopqrstuvwxyz23456789");
    return "kvt" + processPart + std::to_string(g_serial++);
}

bool RunShell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

TestUser::TestUser(const std::string& fullName) {
    m_name = UniqueAccountName();
    m_password = RandomText(20);
    m_created =
        RunShellWithRetries("useradd -M -N -s /bin/sh -c '" + fullName + "' " + m_name +
                            " >/dev/null 2>&1") &&
        RunShellWithRetries("echo '" + m_name + ":" + m_password + "' | chpasswd 2>/dev/null");
}

TestUser::~TestUser() {
    if (!m_name.empty()) {
        RunShellWithRetries("userdel " + m_name + " >/dev/null 2>&1 || ! id " + m_name +
                            " >/dev/null 2>&1");
    }
}
