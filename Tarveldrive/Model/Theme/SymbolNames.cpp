#include "Tarveldrive/Model/Theme/SymbolNames.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tarvel::app {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 60> kGlyphs{{
    {"arrow.up", "arrow_upward"},
    {"arrow.up.circle", "arrow_circle_up"},
    {"arrow.up.circle.fill", "arrow_circle_up"},
    {"pause.circle.fill", "pause_circle"},
    {"wifi.slash", "wifi_off"},
    {"wifi.exclamationmark", "signal_wifi_statusbar_connected_no_internet_4"},
    {"exclamationmark.circle.fill", "error"},
    {"exclamationmark.triangle.fill", "warning"},
    {"externaldrive.fill", "storage"},
    {"folder.fill", "folder"},
    {"folder", "folder_open"},
    {"doc", "description"},
    {"doc.fill", "description"},
    {"magnifyingglass", "search"},
    {"gearshape", "settings"},
    {"gearshape.fill", "settings"},
    {"xmark", "close"},
    {"xmark.circle.fill", "cancel"},
    {"checkmark", "check"},
    {"checkmark.circle.fill", "check_circle"},
    {"link", "link"},
    {"power", "power_settings_new"},
    {"icloud.and.arrow.up", "cloud_upload"},
    {"plus", "add"},
    {"sun.max.fill", "light_mode"},
    {"moon.fill", "dark_mode"},
    {"speaker.wave.2.fill", "volume_up"},
    {"speaker.slash.fill", "volume_off"},
    {"server.rack", "dns"},
    {"lock.shield.fill", "enhanced_encryption"},
    {"film.fill", "movie"},
    {"waveform", "graphic_eq"},
    {"doc.richtext.fill", "description"},
    {"icloud", "cloud_queue"},
    {"internaldrive", "storage"},
    {"battery.75percent", "battery_full"},
    {"play.fill", "play_arrow"},
    {"lock.fill", "lock"},
    {"arrow.down.doc.fill", "file_download"},
    {"tray.and.arrow.down.fill", "move_to_inbox"},
    {"externaldrive.fill.badge.icloud", "cloud_done"},
    {"pause.fill", "pause"},
    {"internaldrive.fill", "storage"},
    {"archivebox.fill", "archive"},
    {"arrow.triangle.2.circlepath", "sync"},
    {"arrow.up.forward.app", "open_in_new"},
    {"dock.rectangle", "call_to_action"},
    {"envelope.fill", "email"},
    {"externaldrive.badge.exclamationmark", "disc_full"},
    {"externaldrive.badge.xmark", "usb_off"},
    {"pawprint.fill", "pets"},
    {"person.crop.circle.badge.exclamationmark", "no_accounts"},
    {"person.crop.circle.badge.plus", "person_add"},
    {"person.crop.circle.fill", "account_circle"},
    {"photo.fill", "image"},
    {"questionmark.circle", "help_outline"},
    {"xmark.circle", "highlight_off"},
    {"pencil", "edit"},
    {"clock", "schedule"},
    {"sparkles", "auto_awesome"},
}};

}  // namespace

std::string symbolGlyphName(std::string_view symbol) {
    for (const auto& [name, glyph] : kGlyphs) {
        if (name == symbol) return std::string(glyph);
    }
    std::string glyph(symbol);
    std::replace(glyph.begin(), glyph.end(), '.', '_');
    return glyph;
}

}  // namespace tarvel::app
