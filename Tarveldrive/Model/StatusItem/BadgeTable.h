// What the tray icon shows for each state of the drive: the symbol laid on the mark
// (none: the bare mark; syncing steps through four frames) and the tooltip.
// Constants and pure functions; thread-safe.
#pragma once

#include "Tarveldrive/Model/App/AppModel.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvel::app {

struct BadgeLook {
    std::optional<std::string_view> symbol;
    std::string_view tooltip;
    friend bool operator==(const BadgeLook&, const BadgeLook&) = default;
};

inline constexpr std::array<std::string_view, 4> syncingFrames{"arrow.up", "arrow.up.circle", "arrow.up.circle.fill",
                                                               "arrow.up.circle"};
inline constexpr Duration syncingFrameInterval = std::chrono::milliseconds(350);

// `frame` counts the syncing animation's steps (only ever up).
BadgeLook badgeLook(BadgeState state, uint64_t frame = 0);

}  // namespace tarvel::app
