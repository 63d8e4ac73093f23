// The error that ends work a caller asked to stop (its std::stop_token was asked to
// stop while the work waited). Callers treat it as "nothing happened", never as a
// failure to show.
#pragma once

#include <stdexcept>

namespace tarvel {

class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("cancelled") {}
};

}  // namespace tarvel
