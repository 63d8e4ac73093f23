#include "Tarveldrive/Desktop/Autostart/XdgAutostart.h"

#include "TarvelCore/Platform/FileOps.h"
#include "TarvelCore/Platform/Locations.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace tarvel::app {
namespace fs = std::filesystem;

namespace {

fs::path autostartFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return fs::path(config) / "autostart";
    return Locations::home() / ".config/autostart";
}

// An Exec argument: quoted, with the characters the desktop-entry format reserves
// inside quotes escaped by a backslash, "%" doubled so it is not read as a field
// code, and then every backslash doubled once more, as the value's own escaping
// asks. Line breaks are dropped: they would end the entry's line.
std::string execArgument(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '\n' || c == '\r') continue;
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

fs::path XdgAutostart::defaultProgram() {
    const char* launcher = std::getenv("TARVELDRIVE_LAUNCHER");
    if (launcher && launcher[0] == '/' && ::access(launcher, X_OK) == 0) return launcher;
    return fs::read_symlink("/proc/self/exe");
}

XdgAutostart::XdgAutostart(fs::path program, fs::path folder)
    : program_(program.empty() ? defaultProgram() : std::move(program)),
      folder_(folder.empty() ? autostartFolder() : std::move(folder)) {}

std::string XdgAutostart::entry(const fs::path& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tarvel Drive\n"
           "Comment=Your clouds as one drive\n"
           "Exec=" + execArgument(program.string()) + " --autostart\n"
           "Icon=tarveldrive\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool XdgAutostart::enabled() const {
    std::error_code ec;
    return fs::is_regular_file(entryPath(), ec);
}

void XdgAutostart::setEnabled(bool enabled) {
    if (!enabled) {
        if (::unlink(entryPath().c_str()) != 0 && errno != ENOENT)
            throw std::system_error(errno, std::generic_category(), "remove autostart entry");
        return;
    }
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) throw std::system_error(ec, "create autostart folder");
    if (!FileOps::atomicWrite(entryPath(), entry(program_), true))
        throw std::system_error(errno, std::generic_category(), "write autostart entry");
}

}  // namespace tarvel::app
