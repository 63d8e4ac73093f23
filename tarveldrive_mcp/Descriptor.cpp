/*
 * Reaches items through descriptors already held instead of looking their paths up again. Opening
 * starts from one name relative to an open folder and yields an owning value; a handle is then
 * turned into a readable descriptor through its /proc entry. That same entry supplies the path
 * shown in error messages.
 */
#include "tarveldrive_mcp/Descriptor.h"

#include "tarveldrive_mcp/PosixError.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace tarvel::mcp {

void Descriptor::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Descriptor Descriptor::duplicate() const {
    const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) throwErrno("dup", "");
    return Descriptor(copy);
}

std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::string pathOf(int fd) {
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = ::readlink(procPath(fd).c_str(), buffer.data(), buffer.size());
    // readlink cuts a long answer without an error, so a full buffer counts as unknown and not as
    // a path.
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return "";
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

Descriptor openHandle(int folder, const std::string& name) {
    return Descriptor(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

Descriptor openFolder(int folder, const std::string& name) {
    return Descriptor(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

Descriptor reopen(int handle, int flags) {
    // An O_PATH handle can't be read from; opening its /proc entry gives a readable descriptor of
    // the same item.
    Descriptor fd(::open(procPath(handle).c_str(), O_RDONLY | O_CLOEXEC | flags));
    if (!fd) throwErrno("open", pathOf(handle));
    return fd;
}

struct stat statOf(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) throwErrno("stat", pathOf(fd));
    return st;
}

std::string linkText(int handle) {
    std::vector<char> buffer(PATH_MAX + 1);
    // The empty name makes readlinkat read the link that the handle itself refers to.
    const ssize_t n = ::readlinkat(handle, "", buffer.data(), buffer.size());
    if (n < 0) throwErrno("readlink", pathOf(handle));
    // A link text is at most PATH_MAX - 1 bytes; a longer answer was cut.
    if (static_cast<std::size_t>(n) >= buffer.size()) throwErrno("readlink", pathOf(handle), ENAMETOOLONG);
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

}  // namespace tarvel::mcp
