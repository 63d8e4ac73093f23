#include "support/TempHome.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace tarvel::testing {
namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void TempHome::SetUp() {
    if (const char* v = std::getenv("TARVELDRIVE_HOME")) {
        saved_ = v;
        hadSaved_ = true;
    }
    std::string pattern = (fs::temp_directory_path() / "td-home-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    ::setenv("TARVELDRIVE_HOME", home_.c_str(), 1);
}

void TempHome::TearDown() {
    if (hadSaved_) ::setenv("TARVELDRIVE_HOME", saved_.c_str(), 1);
    else ::unsetenv("TARVELDRIVE_HOME");
    std::error_code ec;
    fs::remove_all(home_, ec);
}

int runInChild(const std::function<bool()>& body) {
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int code = 2;
        try {
            code = body() ? 0 : 1;
        } catch (...) {
            code = 2;
        }
        std::_Exit(code);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace tarvel::testing
