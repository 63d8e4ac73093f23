#include "SFTP/PipeTransport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace tarvel::testing {

PipeTransport::PipeTransport(int readFd, int writeFd, pid_t child) : readFd_(readFd), writeFd_(writeFd), child_(child) {
    fcntl(readFd_, F_SETFL, fcntl(readFd_, F_GETFL) | O_NONBLOCK);
    fcntl(writeFd_, F_SETFL, fcntl(writeFd_, F_GETFL) | O_NONBLOCK);
}

PipeTransport::~PipeTransport() {
    closeChannel();
    if (readFd_ >= 0) ::close(readFd_);
    if (child_ > 0) {
        ::kill(child_, SIGTERM);
        ::waitpid(child_, nullptr, 0);
    }
}

long PipeTransport::readSome(char* into, size_t capacity) {
    ssize_t n = ::read(readFd_, into, capacity);
    if (n > 0) return n;
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    return -1;
}

long PipeTransport::writeSome(const char* from, size_t size) {
    if (writeFd_ < 0) return -1;
    ssize_t n = ::write(writeFd_, from, size);
    if (n >= 0) return n;
    if (errno == EAGAIN || errno == EINTR) return 0;
    return -1;
}

void PipeTransport::wait(int wakeFd, bool wantWrite, int timeoutMs) {
    pollfd fds[3] = {{readFd_, POLLIN, 0}, {wakeFd, POLLIN, 0}, {writeFd_, POLLOUT, 0}};
    ::poll(fds, wantWrite && writeFd_ >= 0 ? 3 : 2, timeoutMs);
}

void PipeTransport::closeChannel() {
    if (writeFd_ >= 0) ::close(writeFd_);
    writeFd_ = -1;
}

std::shared_ptr<SFTPClient> startLocalSftpServer(const std::string& folder, const std::string& arguments,
                                                 const WrapTransport& wrap, Clock& clock) {
    int toServer[2], fromServer[2];
    if (pipe2(toServer, O_CLOEXEC) != 0 || pipe2(fromServer, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Built before the fork: the child of a threaded program only calls exec.
    std::string command = "exec /usr/lib/openssh/sftp-server " + arguments;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(toServer[0], 0);
        dup2(fromServer[1], 1);
        if (chdir(folder.c_str()) != 0) _exit(127);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(toServer[0]);
    ::close(fromServer[1]);
    std::unique_ptr<SFTPTransport> pipes = std::make_unique<PipeTransport>(fromServer[0], toServer[1], pid);
    return SFTPClient::start(wrap ? wrap(std::move(pipes)) : std::move(pipes), clock);
}

}  // namespace tarvel::testing
