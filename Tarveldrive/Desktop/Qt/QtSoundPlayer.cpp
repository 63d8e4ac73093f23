#include "Tarveldrive/Desktop/Qt/QtSoundPlayer.h"

#include "Tarveldrive/Model/Tutorial/TutorialSounds.h"

#include <QProcess>
#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tarvel::app {

namespace fs = std::filesystem;

QtSoundPlayer::QtSoundPlayer(fs::path folder, fs::path runtimeDir, std::vector<std::string> players)
    : folder_(std::move(folder)), runtimeDir_(std::move(runtimeDir)), players_(std::move(players)) {}

bool QtSoundPlayer::serverPresent() const {
    if (const char* server = std::getenv("PULSE_SERVER"); server && *server) return true;
    if (runtimeDir_.empty()) return false;
    std::error_code ec;
    return fs::exists(runtimeDir_ / "pulse" / "native", ec) || fs::exists(runtimeDir_ / "pipewire-0", ec);
}

fs::path QtSoundPlayer::fileFor(const std::string& name) const {
    const std::optional<std::string> bytes = tutorialSoundWav(name);
    if (!bytes) return {};
    const fs::path file = folder_ / (name + ".wav");
    std::error_code ec;
    if (fs::file_size(file, ec) == bytes->size() && !ec) return file;
    fs::create_directories(folder_, ec);
    const fs::path temporary = folder_ / ("." + name + ".wav.part");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return {};
    size_t written = 0;
    while (written < bytes->size()) {
        const ssize_t n = ::write(fd, bytes->data() + written, bytes->size() - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    const bool closed = ::close(fd) == 0;
    const bool whole = written == bytes->size() && closed;
    if (!whole || std::rename(temporary.c_str(), file.c_str()) != 0) {
        fs::remove(temporary, ec);
        return {};
    }
    return file;
}

void QtSoundPlayer::play(const std::string& name) {
    if (!serverPresent()) return;
    QString player;
    for (const std::string& p : players_) {
        player = QStandardPaths::findExecutable(QString::fromStdString(p));
        if (!player.isEmpty()) break;
    }
    if (player.isEmpty()) return;
    const fs::path file = fileFor(name);
    if (file.empty()) return;
    QProcess::startDetached(player, {QString::fromStdString(file.string())});
}

}  // namespace tarvel::app
