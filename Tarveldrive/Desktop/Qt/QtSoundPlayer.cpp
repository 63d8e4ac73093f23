/*
 * Plays short sounds and one looping piece of music from WAV files kept on disk. Both check for a
 * sink and a sound server, get a path from fileFor, which writes the file if needed, and hand it
 * to the sink under an id from one shared counter. The loop lives in the sink's finished callback,
 * which calls playMusic again while looping_ and musicId_ still match.
 */
#include "Tarveldrive/Desktop/Qt/QtSoundPlayer.h"

#include "Tarveldrive/Desktop/Qt/SoundSink.h"
#include "Tarveldrive/Model/Theme/Sounds.h"

#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tarvel::app {

namespace fs = std::filesystem;

QtSoundPlayer::QtSoundPlayer(fs::path folder, fs::path runtimeDir, std::unique_ptr<SoundSink> sink)
    : folder_(std::move(folder)), runtimeDir_(std::move(runtimeDir)), sink_(std::move(sink)) {}

std::unique_ptr<QtSoundPlayer> QtSoundPlayer::forSession() {
    return std::make_unique<QtSoundPlayer>(
        fs::path(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation).toStdString()) /
            "tarveldrive" / "sounds",
        fs::path(qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString()), CanberraSink::open());
}

// alive_ is declared last and so destroyed before sink_: the music callback's weak pointer has
// expired by the time the sink goes.
QtSoundPlayer::~QtSoundPlayer() {
    *alive_ = false;
    stop();
}

bool QtSoundPlayer::serverPresent() const {
    if (const char* server = std::getenv("PULSE_SERVER"); server && *server) return true;
    if (runtimeDir_.empty()) return false;
    std::error_code ec;
    return fs::exists(runtimeDir_ / "pulse" / "native", ec) || fs::exists(runtimeDir_ / "pipewire-0", ec);
}

fs::path QtSoundPlayer::fileFor(const std::string& name) const {
    const std::optional<std::string> bytes = soundWav(name);
    if (!bytes) return {};
    const fs::path file = folder_ / (name + ".wav");
    std::error_code ec;
    // For a missing file file_size sets ec and returns the largest value, so it is written below,
    // as is one of another length.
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
    // The final name appears only once the file is complete; an interrupted write leaves just the
    // .part file, which the next attempt truncates.
    if (!whole || std::rename(temporary.c_str(), file.c_str()) != 0) {
        fs::remove(temporary, ec);
        return {};
    }
    return file;
}

void QtSoundPlayer::play(const std::string& name) {
    if (!sink_ || !serverPresent()) return;
    const fs::path file = fileFor(name);
    if (file.empty()) return;
    sink_->play(file, nextId_++, false, {});
}

bool QtSoundPlayer::startLoop() {
    if (looping_) return true;
    if (!sink_ || !serverPresent()) return false;
    // Set before playing, since the callback compares both. If the loop ran as 2, a restart takes
    // 3 and a late finish of 2 starts nothing.
    musicId_ = nextId_++;
    looping_ = true;
    if (!playMusic()) looping_ = false;
    return looping_;
}

bool QtSoundPlayer::playMusic() {
    const fs::path file = fileFor(kIntroMusic);
    if (file.empty()) return false;
    std::weak_ptr<bool> alive = alive_;
    const uint32_t id = musicId_;
    return sink_->play(file, id, true, [this, alive, id] {
        // Played to its end: round again, unless stopped (or restarted) meanwhile.
        if (alive.expired() || !looping_ || id != musicId_) return;
        if (!playMusic()) looping_ = false;
    });
}

void QtSoundPlayer::stop() {
    if (!looping_) return;
    // Cleared before cancelling, so a finish already queued starts no new round.
    looping_ = false;
    if (sink_) sink_->cancel(musicId_);
}

}  // namespace tarvel::app
