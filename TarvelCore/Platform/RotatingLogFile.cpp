#include "Platform/RotatingLogFile.h"

#include "Platform/FileOps.h"
#include "Platform/Locations.h"

#include <sys/stat.h>

#include <algorithm>

namespace tarvel {

namespace fs = std::filesystem;

RotatingLogFile::RotatingLogFile(fs::path path, uint64_t maxBytes, int generations)
    : path_(std::move(path)), maxBytes_(std::max<uint64_t>(maxBytes, 2)), generations_(std::max(generations, 0)) {}

fs::path RotatingLogFile::generation(int n) const {
    if (n == 0) return path_;
    fs::path p = path_;
    p += "." + std::to_string(n);
    return p;
}

void RotatingLogFile::rotate() {
    std::error_code ec;
    if (generations_ == 0) {
        fs::remove(path_, ec);
        return;
    }
    fs::remove(generation(generations_), ec);
    for (int n = generations_ - 1; n >= 0; --n) fs::rename(generation(n), generation(n + 1), ec);
}

bool RotatingLogFile::append(const std::string& line) {
    std::lock_guard l(mutex_);
    std::string text = line.substr(0, static_cast<size_t>(maxBytes_ - 1));
    text += '\n';
    try {
        if (!path_.parent_path().empty()) createPrivateDirectories(path_.parent_path());
    } catch (const std::exception&) {
        return false;
    }
    struct stat st{};
    if (::stat(path_.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) + text.size() > maxBytes_) rotate();
    return FileOps::append(path_, text);
}

}  // namespace tarvel
