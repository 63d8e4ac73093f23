// Bench support: how many names a folder lists (dot names left out), none when it
// cannot be listed (a drive not mounted yet). Any thread.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <filesystem>

namespace tarvel::bench {

inline size_t nameCount(const std::filesystem::path& folder) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return 0;
    size_t n = 0;
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    return n;
}

}  // namespace tarvel::bench
