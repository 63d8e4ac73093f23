// Writes a widget's offscreen rendering to the screenshot folder, so a person can look
// at every window and panel state the tests reach. The folder is TD_SCREENSHOT_DIR, else
// the build's default (TD_DEFAULT_SCREENSHOT_DIR, defined by the build). Names are file names
// without extension ("tray-badge-night"); a repeated name overwrites. Main thread only.
#pragma once

#include "support/BuildPaths.h"

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tarvel::testing {

inline std::filesystem::path screenshotFolder() {
    if (const char* dir = std::getenv("TD_SCREENSHOT_DIR"); dir && *dir) return dir;
#ifdef TD_DEFAULT_SCREENSHOT_DIR
    return TD_DEFAULT_SCREENSHOT_DIR;
#else
    return std::filesystem::temp_directory_path() / "tarveldrive-screenshots";
#endif
}

// Saves an image; returns the file written (empty when it could not be written).
inline std::filesystem::path saveScreenshot(const QImage& image, const std::string& name) {
    auto folder = screenshotFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    auto file = folder / (name + ".png");
    if (ec || !image.save(QString::fromStdString(file.string()), "PNG")) return {};
    return file;
}

inline std::filesystem::path saveScreenshot(QWidget& widget, const std::string& name) {
    return saveScreenshot(widget.grab().toImage(), name);
}

} // namespace tarvel::testing
