#include "Tarveldrive/Model/Onboarding/IllustrationTexts.h"

#include "Tarveldrive/Model/Texts/PlatformTexts.h"

namespace tarvel::app::illustration {

std::string sidebarHeading() { return "locations"; }

std::vector<SidebarRow> sidebarRows() {
    return {{"internaldrive", std::string(texts::thisComputer), false}, {"", "Tarvel Drive", true}};
}

std::vector<FileRow> fileRows() {
    return {
        {"film.fill", "kedarnath-trek-4k.mov", "92.6 GB", true},
        {"folder.fill", "raw shoot 2026", "312 GB", false},
        {"waveform", "album stems.wav", "2.1 GB", false},
        {"doc.richtext.fill", "thesis-final.pdf", "18 MB", false},
    };
}

std::vector<std::string> infoLines() { return {"properties", "size  92.6 GB", "zero bytes on disk"}; }

std::string panelAppName() { return "files"; }
std::string clockText() { return "10:41"; }
std::string downloadsTitle() { return "downloads"; }
std::string sourceName() { return "trip.mov"; }
std::string sourceSize() { return "24 GB"; }
std::string bubbleTitle() { return "release to add"; }
std::string bubbleCount() { return "1 item"; }
std::string doneLine() { return "0 bytes on " + std::string(texts::thisComputer); }

std::string searchPrompt() { return "search your drive"; }
std::string addHeading() { return "add"; }

std::vector<MenuRow> menuRows() {
    return {
        {"plus", "add files from " + std::string(texts::thisComputer) + "…", "copy files into tarvel drive", false},
        {"tray.and.arrow.down.fill", "add files from google drive…", "already in your google drive? they move in",
         true},
        {"tray.and.arrow.down.fill", "add files from dropbox…", "already in your dropbox? they move in", false},
    };
}

}  // namespace tarvel::app::illustration
