/*
 * Gives tests throwaway folders and forked child processes. The fixture saves TARVELDRIVE_HOME
 * before pointing it at a new folder, and teardown puts the variable back before deleting that
 * folder. Both child runners share one helper that ends the child and one that turns its wait
 * status into an int.
 */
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
    // Deleting entries needs write and search permission on the folder, which a test may have
    // removed; ec keeps the destructor from throwing.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void TempHome::SetUp() {
    if (const char* v = std::getenv("TARVELDRIVE_HOME")) {
        saved_ = v;
        // Separate from saved_, so a variable set to empty is restored as empty, not unset.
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

namespace {

[[noreturn]] void runChildBody(const std::function<bool()>& body) {
    int code = 2;
    try {
        code = body() ? 0 : 1;
    } catch (...) {
        code = 2;
    }
    // Skips the atexit handlers and static destructors inherited from the parent.
    std::_Exit(code);
}

int waitForChild(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    // Death by signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int runInChild(const std::function<bool()>& body) {
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) runChildBody(body);
    return waitForChild(pid);
}

std::vector<int> runTogetherInChildren(const std::vector<std::function<bool()>>& bodies) {
    int gate[2];
    if (::pipe(gate) != 0) return std::vector<int>(bodies.size(), -1);
    std::vector<pid_t> pids;
    for (const auto& body : bodies) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(gate[1]);
            // Release is end of file, which needs every write end closed, the child's own copy
            // included.
            char b;
            // Every child blocks here until the parent closes its end of the gate.
            if (::read(gate[0], &b, 1) < 0) std::_Exit(3);
            runChildBody(body);
        }
        // A failed fork keeps its slot, so statuses line up with bodies.
        pids.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    std::vector<int> statuses;
    for (pid_t pid : pids) statuses.push_back(pid < 0 ? -1 : waitForChild(pid));
    return statuses;
}

}  // namespace tarvel::testing
