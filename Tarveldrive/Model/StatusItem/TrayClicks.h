// What a click on the tray icon does, and whether the icon carries a menu. Every
// click (left, right, double) toggles the palette, which holds every command,
// quitting included. A menu is kept only where the tray host may keep clicks for
// itself: a StatusNotifierItem host may show the icon's menu on a right click and
// never pass the click on, so without a menu there would be no way to quit from
// the icon. An XEmbed tray hands every click to the program. Pure; thread-safe.
#pragma once

namespace tarvel::app {

// The kind of tray host the icon sits in.
enum class TrayHostKind { none, xembed, statusNotifier };

// A click as the tray host reports it.
enum class TrayClick { primary, doubleClick, context, middle };

// Whether the icon carries the application's menu in that host.
constexpr bool trayMenuWanted(TrayHostKind host) { return host == TrayHostKind::statusNotifier; }

// Whether the click toggles the palette; a right click on an icon with a menu shows
// the menu instead.
constexpr bool clickTogglesPalette(TrayClick click, bool hasMenu) {
    switch (click) {
        case TrayClick::primary:
        case TrayClick::doubleClick: return true;
        case TrayClick::context: return !hasMenu;
        case TrayClick::middle: return false;
    }
    return false;
}

}  // namespace tarvel::app
