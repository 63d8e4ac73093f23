// The cases every backend's mounted drive answers through the kernel, shared by the
// mount tests of each kind of cloud. Where a backend answers differently the row
// says so in its own column.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tarvel::testing {

enum class MountedKind { googleDrive, sftp };

// errno of a call that must fail (0 when it succeeded).
template <typename F>
int failure(F&& f) {
    errno = 0;
    return f() < 0 ? errno : 0;
}

struct RefusalCase {
    const char* what;
    std::function<int()> call;
    int googleDrive;  // the errno expected on each kind of cloud (0: allowed)
    int sftp;
    int expected(MountedKind kind) const { return kind == MountedKind::sftp ? sftp : googleDrive; }
};

// What the drive refuses. `top` is a cloud's folder holding Docs/a.txt and
// Docs/b.txt, `other` another cloud's folder. None of the refused calls changes Docs.
inline std::vector<RefusalCase> refusalCases(const std::filesystem::path& mount, const std::filesystem::path& top,
                                             const std::filesystem::path& other) {
    const auto a = top / "Docs" / "a.txt";
    const auto b = top / "Docs" / "b.txt";
    const std::string bad = (top / "caf\xe9.txt").string();
    return {
        {"mkdir in the root", [=] { return ::mkdir((mount / "new").c_str(), 0755); }, EPERM, EPERM},
        {"create in the root", [=] { return ::open((mount / "f").c_str(), O_CREAT | O_WRONLY, 0644); }, EPERM, EPERM},
        {"rmdir of a top folder", [=] { return ::rmdir(top.c_str()); }, EPERM, EPERM},
        {"rename of a top folder", [=] { return ::rename(top.c_str(), (mount / "G").c_str()); }, EPERM, EPERM},
        {"move across clouds", [=] { return ::rename(a.c_str(), (other / "a.txt").c_str()); }, EXDEV, EXDEV},
        {"no-replace onto an existing file",
         [=] { return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE); }, EEXIST, EEXIST},
        {"exchange", [=] { return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE); }, EINVAL,
         EINVAL},
        {"hard link", [=] { return ::link(a.c_str(), (top / "Docs" / "hard").c_str()); }, EPERM, EPERM},
        {"fifo", [=] { return ::mknod((top / "fifo").c_str(), S_IFIFO | 0644, 0); }, EPERM, EPERM},
        {"a name that is not UTF-8, created", [=] { return ::open(bad.c_str(), O_CREAT | O_WRONLY, 0644); }, EILSEQ,
         EILSEQ},
        {"a name that is not UTF-8, looked up",
         [=] {
             struct stat st{};
             return ::stat(bad.c_str(), &st);
         },
         EILSEQ, EILSEQ},
        {"an attribute outside the user namespace", [=] { return ::setxattr(a.c_str(), "trusted.x", "v", 1, 0); },
         EOPNOTSUPP, EOPNOTSUPP},
        {"a directory opened for writing", [=] { return ::open(top.c_str(), O_WRONLY); }, EISDIR, EISDIR},
        // The server holds its trash in the drive folder under this name.
        {"a folder named as the server's trash, in the drive's root",
         [=] { return ::mkdir((top / "Tarvel Drive Trash").c_str(), 0755); }, 0, EACCES},
    };
}

}  // namespace tarvel::testing
