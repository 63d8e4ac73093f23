// The words every window uses for this system's own things: where a text names the
// computer, its file manager, the taskbar or a key combination, it takes the name from
// here, so the whole application says the same thing. Constants only; thread-safe.
#pragma once

#include <string_view>

namespace tarvel::app::texts {

inline constexpr std::string_view thisComputer = "this computer";
inline constexpr std::string_view fileManager = "your file manager";
inline constexpr std::string_view fileManagerTitle = "Your file manager";
inline constexpr std::string_view taskbar = "the taskbar";
// Where the status icon sits.
inline constexpr std::string_view trayArea = "your tray";
// The application-wide shortcuts.
inline constexpr std::string_view settingsShortcut = "Ctrl+,";
inline constexpr std::string_view paletteHotKey = "Ctrl+Alt+F";
inline constexpr std::string_view searchHotKey = "Ctrl+Alt+O";
inline constexpr std::string_view copyShortcut = "Ctrl+C";
inline constexpr std::string_view quitShortcut = "Ctrl+Q";
// The command palette's keys.
inline constexpr std::string_view openDriveShortcut = "Ctrl+O";
inline constexpr std::string_view actionsShortcut = "Ctrl+K";
inline constexpr std::string_view revealShortcut = "Ctrl+\u23CE";
inline constexpr std::string_view copyLinkShortcut = "Ctrl+Shift+C";
inline constexpr std::string_view cancelUploadShortcut = "Ctrl+Backspace";
inline constexpr std::string_view returnKey = "\u23CE";

} // namespace tarvel::app::texts
