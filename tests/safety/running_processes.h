#pragma once
// What the process table says about the children a test started: the tree
// killers are checked against real processes, found by a unique argument.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace brisken::test {

// A `sleep` duration of about 30 s that no other process is using.
inline std::string unique_sleep_argument() {
    static std::atomic<int> counter = 0;
    return fmt::format("30.{}{}", getpid(), ++counter);
}

// Alive and not a zombie waiting for a parent that may never reap it.
inline bool is_running(pid_t pid) {
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= line.size()) return false;
    return line[name_end + 2] != 'Z' && line[name_end + 2] != 'X';
}

// Running processes whose command line is exactly `sleep <argument>`.
inline int count_sleeps(const std::string& argument) {
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream file(entry.path() / "cmdline");
        const std::string cmdline{std::istreambuf_iterator<char>(file), {}};
        const auto program_end = cmdline.find('\0');
        if (program_end == std::string::npos || !cmdline.substr(0, program_end).ends_with("sleep")) continue;
        if (cmdline.substr(program_end + 1) == argument + std::string(1, '\0') && is_running(std::stoi(name))) {
            ++count;
        }
    }
    return count;
}

template <class Condition>
bool becomes_true_within(std::chrono::milliseconds limit, Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace brisken::test
