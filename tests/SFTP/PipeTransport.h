// Test support: an SFTP transport over the pipes of a local OpenSSH sftp-server
// process (no SSH), for fast client tests, and over any pair of file descriptors.
#pragma once

#include "SFTP/SFTPClient.h"
#include "SFTP/SFTPTransport.h"

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

namespace tarvel::testing {

class PipeTransport final : public SFTPTransport {
public:
    // Takes ownership of both descriptors (made non-blocking); `child` is reaped.
    PipeTransport(int readFd, int writeFd, pid_t child = -1);
    ~PipeTransport() override;
    long readSome(char* into, size_t capacity) override;
    long writeSome(const char* from, size_t size) override;
    void wait(int wakeFd, bool wantWrite, int timeoutMs) override;
    void closeChannel() override;

private:
    int readFd_;
    int writeFd_;
    pid_t child_;
};

// Starts /usr/lib/openssh/sftp-server (with `arguments`, e.g. "-e") in `folder`
// and connects a client to it over pipes (wrapped by `wrap` when given), its kept
// handles timed on `clock`.
using WrapTransport = std::function<std::unique_ptr<SFTPTransport>(std::unique_ptr<SFTPTransport>)>;
std::shared_ptr<SFTPClient> startLocalSftpServer(const std::string& folder, const std::string& arguments = "",
                                                 const WrapTransport& wrap = {}, Clock& clock = Clock::system());

}  // namespace tarvel::testing
