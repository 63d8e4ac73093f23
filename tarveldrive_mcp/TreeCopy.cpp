#include "tarveldrive_mcp/TreeCopy.h"

#include "tarveldrive_mcp/PosixError.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <system_error>

namespace tarvel::mcp {

namespace fs = std::filesystem;

namespace {

void keepTimes(const fs::path& to, const struct stat& st) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) throwErrno("copy times", to);
}

}  // namespace

void copyTree(const fs::path& from, const fs::path& to) {
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) throwErrno("copy", from);
    if (S_ISLNK(st.st_mode)) {
        fs::copy_symlink(from, to);
    } else if (S_ISREG(st.st_mode)) {
        fs::copy_file(from, to);
        if (::chmod(to.c_str(), st.st_mode & 07777) != 0) throwErrno("copy permissions", to);
    } else if (S_ISDIR(st.st_mode)) {
        if (::mkdir(to.c_str(), 0700) != 0) throwErrno("copy", to);
        for (const fs::directory_entry& item : fs::directory_iterator(from)) {
            copyTree(item.path(), to / item.path().filename());
        }
        // Last, so a read-only folder could still be filled.
        if (::chmod(to.c_str(), st.st_mode & 07777) != 0) throwErrno("copy permissions", to);
    } else {
        throwErrno("copy", from, ENOTSUP);
    }
    keepTimes(to, st);
}

}  // namespace tarvel::mcp
