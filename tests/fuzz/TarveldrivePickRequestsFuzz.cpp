// The picker's loopback listener reads whatever a local program sends it, in pieces:
// fed piece by piece, each step must agree with reading the whole buffer at once, and
// an answer is always one of the three fixed replies.
#include "Tarveldrive/Model/Connect/PickListener.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using tarvel::app::PickListener;
    using Action = PickListener::Step::Action;
    if (size == 0) return 0;
    const size_t piece = 1 + data[0] % 64;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string state = "0b7e54b2-1d6f-4c55-9b7c-3f1b9a1e6f10";
    const std::string notFound = PickListener::answer("404 Not Found", "not found");
    const std::string done = PickListener::answer("200 OK", PickListener::pageBody("done"));
    const std::string nothing = PickListener::answer("200 OK", PickListener::pageBody("nothing was picked"));

    std::string buffer;
    for (size_t at = 0; at < input.size(); at += piece) {
        size_t from = buffer.empty() ? 0 : buffer.size() - 1;
        buffer.append(input.substr(at, piece));
        auto step = PickListener::step(buffer, from, state);
        auto whole = PickListener::step(buffer, 0, state);
        if (step.action != whole.action || step.reply != whole.reply || step.outcome != whole.outcome) std::abort();
        const bool lineEnd = buffer.find("\r\n") != std::string::npos;
        if (lineEnd != (step.action == Action::answer)) std::abort();
        if (step.action == Action::drop && buffer.size() <= PickListener::maxRequestBytes) std::abort();
        if (step.action == Action::answer) {
            if (step.reply != notFound && step.reply != done && step.reply != nothing) std::abort();
            if ((step.reply == notFound) != !step.outcome) std::abort();
            break;
        }
    }
    return 0;
}
