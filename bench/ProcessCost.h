// Bench support: the CPU time and wake-ups (context switches) a process has spent so
// far, summed over all its threads, read from procfs. Any thread.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace tarvel::bench {

struct Cost {
    double cpu = 0;
    long wakeups = 0;
};

// One thread's cost, named "tid name".
using ThreadCosts = std::map<std::string, Cost>;

inline ThreadCosts threadCostsOf(pid_t pid) {
    ThreadCosts all;
    const long hz = ::sysconf(_SC_CLK_TCK);
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        Cost& c = all[task.path().filename().string() + " " + line.substr(open + 1, close - open - 1)];
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 0; i < 13 && rest >> field; ++i) {
            if (i == 11) utime = std::stol(field);
            if (i == 12) stime = std::stol(field);
        }
        c.cpu += double(utime + stime) / double(hz);
        std::ifstream status(task.path() / "status");
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                c.wakeups += std::stol(line.substr(line.find(':') + 1));
    }
    return all;
}

// What the process spent between two readings of its threads: each thread's own
// growth, a thread born in between counted from nothing. A sum over the threads alive
// at each reading would go down when a busy thread ends; here a thread that ended in
// between leaves out only its last stretch (`ended` counts such threads).
inline Cost spentBetween(const ThreadCosts& before, const ThreadCosts& after, int* ended = nullptr) {
    Cost c;
    for (const auto& [name, t] : after) {
        const auto b = before.find(name);
        c.cpu += t.cpu - (b == before.end() ? 0 : b->second.cpu);
        c.wakeups += t.wakeups - (b == before.end() ? 0 : b->second.wakeups);
    }
    if (ended) {
        *ended = 0;
        for (const auto& [name, t] : before) *ended += after.count(name) ? 0 : 1;
    }
    return c;
}

// Prints to stderr what each thread spent between two readings, busiest first in
// wake-ups: to find which part of a process wakes.
inline void printThreadCosts(const char* label, const ThreadCosts& before, const ThreadCosts& after) {
    std::multimap<long, std::string, std::greater<>> order;
    for (const auto& [name, c] : after) {
        const auto b = before.find(name);
        const long w = c.wakeups - (b == before.end() ? 0 : b->second.wakeups);
        const double cpu = c.cpu - (b == before.end() ? 0 : b->second.cpu);
        if (w > 0) order.emplace(w, name + " cpu " + std::to_string(cpu));
    }
    for (const auto& [w, line] : order) std::fprintf(stderr, "%s thread %s: %ld wake-ups\n", label, line.c_str(), w);
}

}  // namespace tarvel::bench
