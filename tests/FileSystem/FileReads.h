// Small readers for tests that check a mounted drive or a server folder from outside.
#pragma once

#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace tarvel::testing {

// The names in `dir`, "." and ".." included; empty when it cannot be opened.
inline std::set<std::string> namesIn(const std::filesystem::path& dir) {
    std::set<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (auto* e = ::readdir(d)) names.insert(e->d_name);
    ::closedir(d);
    return names;
}

// The whole file; empty when it cannot be read.
inline std::string contentsOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace tarvel::testing
