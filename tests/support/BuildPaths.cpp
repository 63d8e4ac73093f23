#include "support/BuildPaths.h"

#include <deque>
#include <mutex>
#include <string>

namespace tarvel::testing {

extern const char* const kBuildRoot;
extern const char* const kSourceRoot;

namespace {

// Each answer is kept: callers hold the pointer as they would a literal's.
const char* joined(const char* root, const char* relative) {
    static std::mutex lock;
    static std::deque<std::string> kept;
    std::lock_guard guard(lock);
    return kept.emplace_back(std::string(root) + "/" + relative).c_str();
}

}  // namespace

const char* buildPath(const char* relative) { return joined(kBuildRoot, relative); }

const char* sourcePath(const char* relative) { return joined(kSourceRoot, relative); }

}  // namespace tarvel::testing
