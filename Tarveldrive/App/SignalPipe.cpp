#include "Tarveldrive/App/SignalPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tarvel::app {
namespace {

int gPipe[2] = {-1, -1};
std::atomic<bool> gCaught{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read from a signal handler");

void onSignal(int signo) {
    const int saved = errno;
    gCaught.store(true);
    const unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] auto w = ::write(gPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

bool SignalPipe::install() {
    if (gPipe[0] < 0 && ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        gPipe[0] = gPipe[1] = -1;
        return false;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    sigset_t quitting;
    sigemptyset(&quitting);
    sigaddset(&quitting, SIGTERM);
    sigaddset(&quitting, SIGHUP);
    ::pthread_sigmask(SIG_UNBLOCK, &quitting, nullptr);
    return true;
}

bool SignalPipe::caught() { return gCaught.load(); }

bool SignalPipe::waitFor(std::chrono::milliseconds limit) {
    using Steady = std::chrono::steady_clock;
    const auto deadline = Steady::now() + limit;
    while (!caught()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
        if (left.count() <= 0) break;
        // The pipe is left as it is: its bytes are the event loop's.
        pollfd p{gPipe[0], POLLIN, 0};
        if (::poll(&p, gPipe[0] >= 0 ? 1 : 0, int(left.count())) < 0 && errno != EINTR) break;
    }
    return caught();
}

SignalPipe::SignalPipe(QObject* parent) : QObject(parent) {
    if (!install()) return;
    notifier_ = std::make_unique<QSocketNotifier>(gPipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readable(); });
}

SignalPipe::~SignalPipe() {
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
}

void SignalPipe::readable() {
    unsigned char byte;
    while (::read(gPipe[0], &byte, 1) == 1) Q_EMIT systemQuit(byte);
}

}  // namespace tarvel::app
