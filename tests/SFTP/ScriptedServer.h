// Test support: a small SFTP server in the test's own process, for what OpenSSH's
// server cannot be made to do (short reads, a failing middle write, odd statuses,
// replies held back). A handler sees every request on the client's I/O thread and
// answers it at once or later (from any thread) through the reply helpers.
#pragma once

#include "SFTP/SFTPClient.h"
#include "SFTP/SFTPTransport.h"
#include "SFTP/SFTPWire.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarvel::testing {

class ScriptedServer : public std::enable_shared_from_this<ScriptedServer> {
public:
    struct Request {
        uint8_t type;
        uint32_t id;
        std::string body;  // after the id
    };
    // Must not block.
    using Handler = std::function<void(ScriptedServer& server, const Request& request)>;

    // With `offerLimits` the server offers limits@openssh.com; the handler answers
    // that request like any other (an EXTENDED request whose body starts with the
    // name).
    explicit ScriptedServer(Handler handler, bool offerLimits = false);
    ~ScriptedServer();

    // Lets the client open sibling streams: each is a server of its own with the same
    // handler (seen through siblings()).
    void allowSiblings() { siblingsAllowed_ = true; }
    std::vector<std::shared_ptr<ScriptedServer>> siblings() const;
    std::shared_ptr<ScriptedServer> makeSibling();

    // A client connected to this server (handshake done).
    std::shared_ptr<SFTPClient> connect();
    // The transport to this server, for a client started by the caller.
    std::unique_ptr<SFTPTransport> connectTransport();

    void status(uint32_t id, uint32_t code, const std::string& message = "");
    void handle(uint32_t id, const std::string& handle);
    void data(uint32_t id, const std::string& bytes);
    void attrs(uint32_t id, const SFTPAttributes& attributes);
    void names(uint32_t id, const std::vector<SFTPName>& entries);
    void limits(uint32_t id, const SFTPLimits& limits);
    void raw(std::string packet);  // a whole packet, length included
    // Ends the stream as a dropped connection would.
    void hangUp();

    std::vector<Request> requests() const;

    // The transport side (used by the client's I/O thread).
    long take(char* into, size_t capacity);
    void received(const char* from, size_t size);
    int readyFd() const { return readyFd_; }
    bool hungUp() const;

private:
    Handler handler_;
    bool offerLimits_;
    mutable std::mutex mutex_;
    std::string toClient_;
    std::string fromClient_;
    std::vector<Request> requests_;
    bool hungUp_ = false;
    int readyFd_ = -1;
    bool siblingsAllowed_ = false;
    std::vector<std::shared_ptr<ScriptedServer>> siblings_;  // under mutex_
};

}  // namespace tarvel::testing
