// What the tray icon shows for each state of the drive: the symbol laid on the mark
// (none: the bare mark; syncing steps through four frames) and the tooltip.
// Constants and pure functions; thread-safe.
#pragma once

#include "Tarveldrive/Model/App/AppModel.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel::app {

struct BadgeLook {
    std::optional<std::string_view> symbol;
    std::string tooltip;
    friend bool operator==(const BadgeLook&, const BadgeLook&) = default;
};

inline constexpr std::array<std::string_view, 4> syncingFrames{"arrow.up", "arrow.up.circle", "arrow.up.circle.fill",
                                                               "arrow.up.circle"};
inline constexpr Duration syncingFrameInterval = std::chrono::milliseconds(350);

// `frame` counts the syncing animation's steps (only ever up). A `detail` (what needs
// attention, in a few words) takes the error state's words in the tooltip.
BadgeLook badgeLook(BadgeState state, uint64_t frame = 0, std::string_view detail = {});

}  // namespace tarvel::app
