// Which program a front window belongs to, for the lessons: the user's file manager
// (named by the desktop entry that opens folders, "org.gnome.Nautilus.desktop", and
// the StartupWMClass that entry may declare) or this program itself. Window classes
// are compared without case: toolkits capitalise them differently. Pure functions.
#pragma once

#include "Tarveldrive/Model/Ports/ActiveWindow.h"

#include <optional>
#include <set>
#include <string>

namespace tarvel::app {

// The lower-case names a window of the application behind `desktopId` may carry:
// the id without ".desktop", its last dotted part ("nautilus"), the part before a
// hyphen ("caja" of "caja-folder-handler") and `startupWMClass`. Empty for an empty id.
std::set<std::string> fileManagerNames(const std::string& desktopId, const std::optional<std::string>& startupWMClass);

// Whether `front` is a window of the file manager known by `names`.
bool isFileManagerWindow(const FrontWindow& front, const std::set<std::string>& names);

// Whether `front` belongs to this program: its process, or its class "tarveldrive"
// when the window manager did not say which process.
bool isOwnWindow(const FrontWindow& front, int64_t selfPid);

// StartupWMClass of a desktop entry's text (its [Desktop Entry] group); none when absent.
std::optional<std::string> startupWMClassOf(const std::string& desktopEntry);

}  // namespace tarvel::app
