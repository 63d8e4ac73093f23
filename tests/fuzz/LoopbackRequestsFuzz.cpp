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
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(fd >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(listener().port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FUZZ_CHECK(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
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
    ::close(fd);
    FUZZ_CHECK(answer.empty() || answer.starts_with("HTTP/1.1 4"));
    FUZZ_CHECK(!listener().matched());
    return 0;
}
