// The Desktop port on a Linux desktop: URLs and files open through `xdg-open` (run
// with an argument list, never a shell; local files are passed as file:// URLs so no
// name can read as an option), items are shown selected through the file manager's
// org.freedesktop.FileManager1.ShowItems on the session bus, or, when no file manager
// answers, by opening the folder of the first item; the clipboard is Qt's.
// Sounds are the program's own, made from code (a SoundPlayer).
//
// Main thread only (QClipboard, QDBus replies). Requires a QGuiApplication.
#pragma once

#include "Tarveldrive/Model/Ports/Desktop.h"
#include "Tarveldrive/Model/Ports/SoundPlayer.h"

#include <QString>

namespace tarvel::app {

class QtDesktop final : public Desktop {
public:
    // `sounds`: where playSound goes; `opener`: the program that opens URLs (tests
    // pass a recorder). REQUIRES: `sounds` outlives this.
    explicit QtDesktop(SoundPlayer& sounds, QString opener = QStringLiteral("xdg-open"));

    bool openUrl(const std::string& url) override;
    bool openPath(const std::filesystem::path& path) override;
    bool reveal(const std::vector<std::filesystem::path>& paths) override;
    void copyText(const std::string& text) override;
    void playSound(const std::string& name) override;

    static constexpr const char* fileManagerService = "org.freedesktop.FileManager1";
    static constexpr const char* fileManagerPath = "/org/freedesktop/FileManager1";

private:
    SoundPlayer& sounds_;
    QString opener_;
};

}  // namespace tarvel::app
