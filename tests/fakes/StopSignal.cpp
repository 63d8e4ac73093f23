/*
 * Turns SIGINT or SIGTERM into a pipe byte: the handler writes one end, wait() blocks reading the
 * other.
 */
#include "fakes/StopSignal.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace tarvel::testing {

namespace {

int wakeFd = -1;

void onSignal(int) {
    char byte = 0;
    [[maybe_unused]] ssize_t n = ::write(wakeFd, &byte, 1);
}

}  // namespace

StopSignal::StopSignal() {
    int wake[2];
    if (::pipe(wake) != 0) std::exit(1);
    readFd_ = wake[0];
    wakeFd = wake[1];
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void StopSignal::wait() {
    char byte = 0;
    // A signal taken on this thread interrupts the read with EINTR; retrying then finds the
    // handler's byte.
    while (::read(readFd_, &byte, 1) < 0 && errno == EINTR) {
    }
}

}  // namespace tarvel::testing
