// Files in the test server's folder, handled directly (not through SFTP), and the
// names of listed records: shared by the SFTP drive's tests.
#pragma once

#include "CloudRecords/DriveFile.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tarvel::testing {

inline void write(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets the modification time `age` into the past (the link itself for a link).
inline void ageBy(const std::filesystem::path& p, std::chrono::seconds age) {
    struct timeval times[2];
    const auto when = std::chrono::system_clock::now() - age;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    times[0] = times[1] = timeval{static_cast<time_t>(secs), 0};
    ASSERT_EQ(::lutimes(p.c_str(), times), 0);
}

// The records' names, sorted.
inline std::vector<std::string> namesOf(const std::vector<DriveFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.name);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace tarvel::testing
