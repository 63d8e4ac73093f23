// Whole requests as any local program can send them to the sign-in's loopback
// listener: the bytes go over a real connection, the listener reads the request line
// and headers within its bounds, hands the line to a handler (the picker's parser,
// which refuses the wrong state here, so the listener keeps serving) and answers.
// Every request gets an answer that is a whole HTTP status line, or the connection
// is closed; the listener never stops serving.
#include "CloudAccess/LoopbackListener.h"
#include "CloudAccess/PickRedirect.h"
#include "FuzzInput.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

using namespace tarvel;

namespace {

LoopbackListener& listener() {
    static auto* l = new LoopbackListener([](const std::string& line) {
        PickRedirect::parse(line, "a state no input carries \n");
        LoopbackListener::getTarget(line);
        return false;
    });
    return *l;
}

// connect(), carried on when libFuzzer's timer signal interrupts it.
bool connected(int fd, const sockaddr_in& address) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
    if (errno == EINTR) {
        pollfd p{fd, POLLOUT, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error == 0) return true;
        errno = error;
    }
    std::fprintf(stderr, "connect: %s\n", std::strerror(errno));
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(fd >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(listener().port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FUZZ_CHECK(connected(fd, address));
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;  // libFuzzer's timer signal
        if (n <= 0) break;  // the listener answered early (too large) and closed
        sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[4096];
    while (true) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            FUZZ_CHECK(n == 0 || errno == ECONNRESET);  // not a timeout: the listener answered
            break;
        }
        answer.append(buffer, static_cast<size_t>(n));
    }
    // Closed with a reset: hundreds of connections a second would otherwise leave the
    // listener's side waiting out TIME_WAIT until no client port is left.
    linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
    FUZZ_CHECK(answer.empty() || answer.starts_with("HTTP/1.1 4"));
    FUZZ_CHECK(!listener().matched());
    return 0;
}
