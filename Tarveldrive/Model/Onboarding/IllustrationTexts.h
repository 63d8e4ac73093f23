// The fixed words and rows the onboarding illustrations draw: the file-manager
// picture's sidebar, files and "get info" lines, the drop scene's labels, the
// add-from menu's rows and the feature cards' symbols. Where the picture names this
// system's own things it uses the platform words. Pure data; thread-safe.
#pragma once

#include <string>
#include <vector>

namespace tarvel::app::illustration {

struct SidebarRow {
    std::string symbol;  // empty: the product mark
    std::string title;
    bool selected = false;
};
struct FileRow {
    std::string symbol;
    std::string name;
    std::string size;
    bool selected = false;
};
struct MenuRow {
    std::string symbol;
    std::string title;
    std::string subtitle;
    // Lit once the picture has been on screen a moment.
    bool highlightable = false;
};

// The file-manager picture.
std::string sidebarHeading();
std::vector<SidebarRow> sidebarRows();
std::vector<FileRow> fileRows();
// "properties" (the file manager's name for its information panel), "size  92.6 GB",
// "zero bytes on disk".
std::vector<std::string> infoLines();

// The drop scene.
std::string panelAppName();
std::string clockText();
std::string downloadsTitle();
std::string sourceName();
std::string sourceSize();
std::string bubbleTitle();
std::string bubbleCount();
// Under the finished upload card's title.
std::string doneLine();

// The add-from menu.
std::string searchPrompt();
std::string addHeading();
std::vector<MenuRow> menuRows();

}  // namespace tarvel::app::illustration
