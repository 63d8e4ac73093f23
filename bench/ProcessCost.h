// Bench support: the CPU time and wake-ups (context switches) a process has spent so
// far, summed over all its threads, read from procfs. Any thread.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tarvel::bench {

struct Cost {
    double cpu = 0;
    long wakeups = 0;
};

inline Cost costOf(pid_t pid) {
    Cost c;
    const long hz = ::sysconf(_SC_CLK_TCK);
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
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
    return c;
}

}  // namespace tarvel::bench
