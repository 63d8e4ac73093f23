/*
 * Runs a real sshd on a loopback port, with its keys, configuration and log in a temporary folder.
 * The constructor makes the folder, the test user and two key pairs; start() then writes the
 * configuration, forks sshd and waits until the port accepts. The host key can be swapped on the
 * same port, as restart() stops the server, switches the key file and starts again. A login
 * carries the host key of the moment it was made, so one from before a swap still expects the old
 * key. Creating the user and setting its password need root.
 */
#include "SFTP/SshdFixture.h"

#include "support/LoopbackPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tarvel::testing {

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// True once the TCP connect succeeds, which says the listener is up but nothing about the SSH
// exchange.
bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

void ensureTestUser() {
    if (!getpwnam(SshdFixture::kUser)) {
        // If useradd fails because another process has just made the user, getent finds it and
        // run() does not throw.
        SshdFixture::run(std::string("useradd -m -s /bin/sh ") + SshdFixture::kUser + " 2>/dev/null || getent passwd " +
                         SshdFixture::kUser);
    }
    SshdFixture::run(std::string("echo '") + SshdFixture::kUser + ":" + SshdFixture::kPassword + "' | chpasswd");
}

}  // namespace

int SshdFixture::freePort() { return unusedLoopbackPort(); }

// Goes through the shell, so callers quote their paths. Returns standard output only, and throws
// on a nonzero exit status, dropping what was printed.
std::string SshdFixture::run(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run: " + command);
    std::string out;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    int status = ::pclose(pipe);
    if (status != 0) throw std::runtime_error("command failed: " + command);
    return out;
}

SshdFixture::SshdFixture(const std::string& extraConfig) {
    // mkdtemp writes the final name into this array, so it cannot be a literal. It creates the
    // folder with mode 0700, hence the chmod below.
    char templ[] = "/tmp/td-sshd-XXXXXX";
    if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp");
    folder_ = templ;
    ::chmod(templ, 0755);  // the password user's sessions look inside
    ensureTestUser();
    // Debian's sshd refuses to start without this privilege separation folder.
    fs::create_directories("/run/sshd");
    const std::string dir = folder_.string();
    run("ssh-keygen -q -t ed25519 -N '' -C td-host -f '" + dir + "/host_ed25519'");
    run("ssh-keygen -q -t ed25519 -N '' -C td-root -f '" + dir + "/root_ed25519'");
    run("cp '" + dir + "/root_ed25519.pub' '" + dir + "/authorized_keys'");
    hostKey_ = readFile(folder_ / "host_ed25519.pub");
    // The line reads type, key, comment. Cutting at the last blank drops "td-host" and leaves the
    // type and key, which works while the comment holds no blank.
    hostKey_ = hostKey_.substr(0, hostKey_.rfind(' '));
    rootKey_ = readFile(folder_ / "root_ed25519");

    extraConfig_ = extraConfig;
    start(extraConfig_);
}

void SshdFixture::start(const std::string& extraConfig) {
    const std::string dir = folder_.string();
    // The port is 0 only before the first start. That start picks a new port for each of 5
    // attempts, since another process may take one before sshd binds it. A restart keeps its port,
    // so that earlier logins still reach it, and tries up to 20 times.
    const bool fixedPort = port_ != 0;
    for (int attempt = 0; attempt < (fixedPort ? 20 : 5); ++attempt) {
        if (!fixedPort) port_ = freePort();
        std::ofstream config(folder_ / "sshd_config");
        // The extra configuration goes last because a Match block runs to the next Match or the
        // end of the file. DEBUG1 makes the log show authentication requests, which tests search
        // for.
        config << "ListenAddress 127.0.0.1:" << port_ << "\n"
               << "HostKey " << dir << "/" << hostKeyFile_ << "\n"
               << "PidFile " << dir << "/sshd.pid\n"
               << "AuthorizedKeysFile " << dir << "/authorized_keys\n"
               << "StrictModes no\nUsePAM no\nPermitRootLogin yes\nPasswordAuthentication yes\n"
               << "KbdInteractiveAuthentication no\nLogLevel DEBUG1\nMaxStartups 100\nMaxSessions 100\n"
               << "Subsystem sftp internal-sftp\n"
               << extraConfig << "\n";
        // Flushes the file before the fork, so that sshd reads it whole.
        config.close();
        pid_ = fork();
        if (pid_ == 0) {
            // Dies with the test program, and keeps none of its output streams open.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            int null = ::open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            // -D keeps sshd in the foreground, so pid_ is the listener itself and can be signalled
            // and waited for. -E appends to the log, which therefore spans restarts.
            execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-f", (dir + "/sshd_config").c_str(), "-E", (dir + "/sshd.log").c_str(),
                  static_cast<char*>(nullptr));
            // Reached only if exec fails. _exit skips the exit handlers and stream buffers copied
            // from the test program.
            _exit(127);
        }
        // Polls up to 100 times, 50 ms apart, so an attempt gets about 5 seconds.
        for (int i = 0; i < 100; ++i) {
            if (accepts(port_)) return;
            int status;
            // sshd ended early, for instance because the port was taken. It is reaped here, and
            // pid_ is cleared so that no later kill hits a reused process id.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    throw std::runtime_error("the test sshd did not start: " + log());
}


void SshdFixture::stopServer() {
    if (pid_ > 0) {
        // Its open sessions end too, as a rebuilt server's would: each is a child of it.
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            // Only the all-digit names in /proc are processes.
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string line = readFile(entry.path() / "stat");
            const size_t close = line.rfind(')');  // the command name may hold blanks
            // Also covers a process that ended since the folder was listed, whose stat reads as
            // empty.
            if (close == std::string::npos) continue;
            // For "123 (sshd) S 100 ..." the text after the bracket gives state "S" and parent
            // 100.
            std::istringstream stat(line.substr(close + 1));
            std::string state;
            long parent = 0;
            stat >> state >> parent;
            // Children go before the listener: once it has ended they get another parent and no
            // longer match pid_.
            if (parent == pid_) ::kill(pid_t(std::stol(name)), SIGTERM);
        }
        ::kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // The listener is gone once a connect is refused.
    for (int i = 0; i < 100 && accepts(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void SshdFixture::restart(const std::string& keyFile) {
    stopServer();
    hostKeyFile_ = keyFile;
    hostKey_ = readFile(folder_ / (keyFile + ".pub"));
    hostKey_ = hostKey_.substr(0, hostKey_.rfind(' '));
    start(extraConfig_);
}

// The returned reference is to the fixture's own field, so its text changes with the next swap.
const std::string& SshdFixture::replaceHostKey() {
    const std::string dir = folder_.string();
    // ssh-keygen asks before overwriting a file, so the key of an earlier replacement has to go
    // first.
    run("rm -f '" + dir + "/host_new_ed25519' '" + dir + "/host_new_ed25519.pub'");
    run("ssh-keygen -q -t ed25519 -N '' -C td-host -f '" + dir + "/host_new_ed25519'");
    restart("host_new_ed25519");
    return hostKey_;
}

const std::string& SshdFixture::restoreHostKey() {
    // The constructor's key file is left alone by replaceHostKey(), so the first key comes back.
    restart("host_ed25519");
    return hostKey_;
}

SshdFixture::~SshdFixture() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    // With an error code a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

std::string SshdFixture::log() const { return readFile(folder_ / "sshd.log"); }

SFTPLogin SshdFixture::rootLogin(int port) const {
    SFTPLogin login;
    login.host = "127.0.0.1";
    // 0 stands for the server's own port; another value changes only where the login connects, not
    // the host key it expects.
    login.port = port ? port : port_;
    login.user = "root";
    login.privateKey = rootKey_;
    login.folder = folder_.string();
    login.hostKey = hostKey_;
    return login;
}

SFTPLogin SshdFixture::passwordLogin(int port) const {
    SFTPLogin login;
    login.host = "127.0.0.1";
    login.port = port ? port : port_;
    login.user = kUser;
    login.password = kPassword;
    // An empty folder resolves to the user's home directory.
    login.folder = "";
    login.hostKey = hostKey_;
    return login;
}

}  // namespace tarvel::testing
