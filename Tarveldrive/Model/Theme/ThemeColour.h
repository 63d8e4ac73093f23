// The application's colours: each named colour is a pair of opaque sRGB values, one
// for the light appearance and one for night, resolved every time it is drawn so a
// change of appearance reaches every view at its next paint. Views name these
// colours instead of giving values, and apply opacity themselves.
// Constants and pure functions only; thread-safe.
#pragma once

#include <cstdint>

namespace tarvel::app {

// The appearance a colour is drawn for.
enum class Appearance { light, night };

struct ThemeColour {
    uint32_t light;  // 0xRRGGBB
    uint32_t night;  // 0xRRGGBB

    constexpr uint32_t resolve(Appearance appearance) const {
        return appearance == Appearance::night ? night : light;
    }
    friend constexpr bool operator==(const ThemeColour&, const ThemeColour&) = default;
};

// Makes a colour from its light and its night value.
constexpr ThemeColour themeColour(uint32_t light, uint32_t night) { return {light, night}; }

namespace colours {
// Strong foreground: the filled main button, the progress arc, plain tile symbols.
inline constexpr ThemeColour ink = themeColour(0x161714, 0xF2F2EE);
inline constexpr ThemeColour inkHover = themeColour(0x2B2D28, 0xFFFFFF);
// Label and spinner drawn on an `ink` fill.
inline constexpr ThemeColour onInk = themeColour(0xFFFFFF, 0x0B0B0A);
inline constexpr ThemeColour bodyText = themeColour(0x121410, 0xEDEEEA);
inline constexpr ThemeColour muted = themeColour(0x5E6357, 0x9A9D94);
// Raised surfaces: panel tint, pill buttons, ticket tint.
inline constexpr ThemeColour paper = themeColour(0xFFFFFF, 0x0B0B0A);
// Window and page backdrops.
inline constexpr ThemeColour canvas = themeColour(0xF5F5F3, 0x000000);
// Quiet fills: key chips, pill labels, plain tiles, pressed pills, disabled buttons.
inline constexpr ThemeColour wash = themeColour(0xF1F1EE, 0x1E1E1C);
// 1-point strokes, dividers and the progress ring's track.
inline constexpr ThemeColour hairline = themeColour(0xEEEEEA, 0x262725);
inline constexpr ThemeColour chipText = themeColour(0x34362F, 0xD6D6D2);
// Errors and warnings, the strong icon tile.
inline constexpr ThemeColour clay = themeColour(0xA9573D, 0xE3907A);
// The decorative pink, the same in both appearances.
inline constexpr ThemeColour petal = themeColour(0xF6C4D6, 0xF6C4D6);

// Pairs single views use in place.
inline constexpr ThemeColour panelSolid = themeColour(0xFFFFFF, 0x1A1A18);
inline constexpr ThemeColour raised = themeColour(0xFFFFFF, 0x141413);
// The settings window's backdrop: its glow from the top right corner (`mist`) and
// its second glow from the bottom left.
inline constexpr ThemeColour mist = themeColour(0xDCE6F0, 0x1A2230);
inline constexpr ThemeColour blush = themeColour(0xF6C4D6, 0x3A2430);
// The product mark: its body, and its stem (on a dark surface, or following the
// appearance).
inline constexpr ThemeColour markFill = themeColour(0xF3B6CC, 0xF3B6CC);
inline constexpr ThemeColour markStemOnDark = themeColour(0xB4CD52, 0xB4CD52);
inline constexpr ThemeColour markStem = themeColour(0x4D6A10, 0xB4CD52);
}  // namespace colours

}  // namespace tarvel::app
