// The components of a standardised path ("/", then each name; "." and ".." folded
// lexically, a trailing "/" dropped), as the actions compare locations: an item
// holding a target, a file below the mount point. Pure; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarvel::app {

inline std::vector<std::string> pathParts(const std::filesystem::path& path) {
    std::vector<std::string> out;
    for (const std::filesystem::path& part : path.lexically_normal())
        if (!part.empty()) out.push_back(part.string());
    return out;
}

}  // namespace tarvel::app
