/*
 * Maps a state, a frame number and an optional detail to a symbol and a tooltip.
 */
#include "Tarveldrive/Model/StatusItem/BadgeTable.h"

namespace tarvel::app {

BadgeLook badgeLook(BadgeState state, uint64_t frame, std::string_view detail) {
    // Handled ahead of the switch, whose error case then serves only an error without a detail.
    if (state == BadgeState::error && !detail.empty())
        return {"exclamationmark.circle.fill", "tarvel drive \u00B7 " + std::string(detail)};
    switch (state) {
        case BadgeState::idle: return {std::nullopt, "tarvel drive"};
        // The frame number may grow freely, as the remainder picks the symbol: frame 5 gives 5 % 4
        // = 1, "arrow.up.circle".
        case BadgeState::syncing: return {syncingFrames[frame % syncingFrames.size()], "tarvel drive \u00B7 syncing"};
        case BadgeState::paused: return {"pause.circle.fill", "tarvel drive \u00B7 paused"};
        case BadgeState::offline: return {"wifi.slash", "tarvel drive \u00B7 offline"};
        case BadgeState::waiting: return {"wifi.exclamationmark", "tarvel drive \u00B7 waiting for the network"};
        case BadgeState::error: return {"exclamationmark.circle.fill", "tarvel drive \u00B7 needs attention"};
    }
    return {std::nullopt, "tarvel drive"};
}

}  // namespace tarvel::app
