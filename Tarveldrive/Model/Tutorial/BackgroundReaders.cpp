#include "Tarveldrive/Model/Tutorial/BackgroundReaders.h"

namespace tarvel::app {

namespace {

// The kernel keeps 15 bytes of a program's name.
constexpr size_t kCommandNameMax = 15;

// Program file names as installed; compared cut like the kernel cuts them.
constexpr std::string_view kBackgroundReaders[] = {
    // GNOME and the desktops built on it run one program per file type.
    "gdk-pixbuf-thumbnailer",
    "totem-video-thumbnailer",
    "ffmpegthumbnailer",
    "evince-thumbnailer",
    "gsf-office-thumbnailer",
    "gnome-thumbnail-font",
    "gnome-epub-thumbnailer",
    "gnome-mobi-thumbnailer",
    "glycin-thumbnailer",
    "atril-thumbnailer",
    "xreader-thumbnailer",
    // Xfce's thumbnail service reads in its own process.
    "tumblerd",
    // KDE makes thumbnails in KIO workers; a file manager's copy runs there too.
    "kioworker",
    "kioslave5",
    // Search indexers.
    "tracker-extract",
    "tracker-extract-3",
    "tracker-miner-fs-3",
    "localsearch-3",
    "localsearch-extractor-3",
    "baloo_file",
    "baloo_file_extractor",
    "recollindex",
};

}  // namespace

bool isBackgroundReader(std::string_view commandName) {
    if (commandName.empty()) return false;
    for (std::string_view program : kBackgroundReaders)
        if (program.substr(0, kCommandNameMax) == commandName) return true;
    return false;
}

}  // namespace tarvel::app
