// Port: the desktop session's shared services the model asks for: opening a URL or a
// file with its default application, showing files selected in the file manager, the
// clipboard and short system sounds.
//
// Calls are made on the main thread and return without waiting for what they started
// (a browser, a file manager window). Each answers whether the request was handed over;
// the model ignores a request the desktop could not carry out, as the user sees that.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarvel::app {

class Desktop {
public:
    virtual ~Desktop() = default;

    // Opens `url` (an http(s) address, a file:// URL or another scheme) with the
    // session's default handler: a browser, a folder window, a file's application.
    virtual bool openUrl(const std::string& url) = 0;

    // Opens a local file or folder with its default application.
    virtual bool openPath(const std::filesystem::path& path) = 0;

    // Shows the file manager with exactly `paths` selected. A file manager that cannot
    // select items opens the folder holding the first one instead.
    // REQUIRES: `paths` is not empty.
    virtual bool reveal(const std::vector<std::filesystem::path>& paths) = 0;

    // Replaces the clipboard's content with `text` as plain text.
    virtual void copyText(const std::string& text) = 0;

    // Plays the short system sound `name` ("Pop", ...); a missing sound is silent.
    virtual void playSound(const std::string& name) = 0;
};

}  // namespace tarvel::app
