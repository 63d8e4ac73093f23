// The login item as an XDG autostart entry: "tarveldrive.desktop" in the session's
// autostart folder ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart), starting
// this program with "--autostart" so the launch is quiet. Written whole or not at all.
// Not thread-safe; the main thread uses it.
#pragma once

#include "Tarveldrive/Model/Ports/LoginItem.h"

#include <filesystem>
#include <string>

namespace tarvel::app {

class XdgAutostart final : public LoginItem {
public:
    // `program` is the path to start (default: defaultProgram()); `folder` the
    // autostart folder (default: the session's).
    explicit XdgAutostart(std::filesystem::path program = {}, std::filesystem::path folder = {});

    // What a login starts: the launcher that started this program from a build
    // (TARVELDRIVE_LAUNCHER, an absolute path to an executable, which mounts the drive
    // first), else this program's real path (an installed program).
    static std::filesystem::path defaultProgram();

    bool enabled() const override;
    void setEnabled(bool enabled) override;

    std::filesystem::path entryPath() const { return folder_ / "tarveldrive.desktop"; }
    // The entry's text for `program`.
    static std::string entry(const std::filesystem::path& program);

private:
    std::filesystem::path program_;
    std::filesystem::path folder_;
};

}  // namespace tarvel::app
