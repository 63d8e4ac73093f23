#include "CloudAccess/DownloadToFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tarvel {

namespace {

namespace fs = std::filesystem;

// A 0600 file beside the destination (same volume, so the final move is a rename),
// removed by the destructor unless it was moved into place.
class TemporaryFile {
public:
    explicit TemporaryFile(const fs::path& destination) {
        std::string pattern = (destination.parent_path() / ("." + destination.filename().string() + ".tdownload-XXXXXX"));
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) throw std::system_error(errno, std::system_category(), "cannot create the download file");
        path_ = pattern;
    }
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    void write(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw std::system_error(errno, std::system_category(), "cannot write the download file");
            bytes.remove_prefix(static_cast<size_t>(n));
        }
    }
    // What arrived so far (an error answer's body), cut as a buffered error is.
    std::string content() const {
        std::string out(HttpSession::maxErrorBodyBytes, '\0');
        size_t got = 0;
        while (got < out.size()) {
            ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw std::system_error(errno, std::system_category(), "cannot read the download file");
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        out.resize(got);
        return out;
    }
    // Renames over the destination (replacing what is there in one step).
    void moveTo(const fs::path& destination) {
        ::close(fd_);
        fd_ = -1;
        if (::rename(path_.c_str(), destination.c_str()) != 0)
            throw std::system_error(errno, std::system_category(), "cannot move the download into place");
        path_.clear();
    }

private:
    int fd_ = -1;
    fs::path path_;
};

}  // namespace

HttpResponse fetchToFile(HttpSession& session, const HttpRequest& request, const fs::path& destination,
                         std::stop_token stop) {
    TemporaryFile temporary(destination);
    HttpResponse response = session.send(
        request,
        [&](std::string_view chunk) {
            temporary.write(chunk);
            return true;
        },
        stop);
    if (response.status == 200) {
        temporary.moveTo(destination);
    } else if (response.status < 200 || response.status > 299) {
        response.body = temporary.content();
    }
    return response;
}

}  // namespace tarvel
