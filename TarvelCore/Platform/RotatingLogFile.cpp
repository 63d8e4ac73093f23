#include "Platform/RotatingLogFile.h"

#include "Platform/Locations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return done == text.size();
}

}  // namespace tarvel
