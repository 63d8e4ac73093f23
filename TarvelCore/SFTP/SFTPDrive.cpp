#include "SFTP/SFTPDrive.h"

#include "SFTP/SFTPIdentity.h"


namespace tarvel {

SFTPDrive::SFTPDrive(LoginProvider login, MetadataStore* store, Duration timeout, Duration idleCheck, Clock& clock,
                     Connector connector)
    : runner_(login, timeout, idleCheck, clock, std::move(connector)),
      login_(std::move(login)),
      store_(store),
      clock_(clock) {}

SFTPDrive::~SFTPDrive() = default;

void SFTPDrive::close() { runner_.close(); }

std::string SFTPDrive::rootID(const SFTPLogin& login) { return SFTPIdentity::rootID(login); }

DriveError SFTPDrive::noTrash() { return DriveError::http(507, "sftpNoTrash"); }

std::optional<std::string> SFTPDrive::readable(std::exception_ptr error) { return SFTPIdentity::readable(error); }

SFTPLogin SFTPDrive::readLogin() {
    SFTPLogin login = SFTPLogin::decoded(login_(false));
    windows_.set(SFTPIdentity::isDriveLetterPath(login.folder));
    return login;
}

std::string SFTPDrive::root(std::stop_token) { return rootID(readLogin()); }

std::string SFTPDrive::startPageToken(std::stop_token) { return "sftp"; }

void SFTPDrive::warmContentConnection(std::stop_token stop) {
    try {
        runner_.connection(stop);
        // The owner every first listing needs, asked while nothing waits on it.
        ownerUID(stop);
    } catch (...) {
        // Only a head start: the transfer that follows reports any failure itself.
    }
}

SFTPAttributes SFTPDrive::statStep(const std::string& path, bool follow, std::stop_token stop) {
    return runner_.withClient<SFTPAttributes>(
        true, [path, follow](SFTPClient& c) { return follow ? c.stat(path) : c.lstat(path); }, stop);
}

void SFTPDrive::setSkew(std::optional<double> seconds) {
    std::lock_guard lock(mutex_);
    skew_ = seconds;
}
void SFTPDrive::setAfterReaddir(Hook hook) {
    std::lock_guard lock(mutex_);
    afterReaddir_ = std::move(hook);
}
void SFTPDrive::setAfterDownloadChunk(Hook hook) {
    std::lock_guard lock(mutex_);
    afterDownloadChunk_ = std::move(hook);
}
void SFTPDrive::setOnLinkResolution(std::function<void(int)> hook) {
    std::lock_guard lock(mutex_);
    onLinkResolution_ = std::move(hook);
}
void SFTPDrive::setOnPiece(std::function<void(int64_t, int)> hook) {
    std::lock_guard lock(mutex_);
    onPiece_ = std::move(hook);
}
void SFTPDrive::setInPlace(std::function<void(std::string_view)> hook) {
    std::lock_guard lock(mutex_);
    inPlace_ = std::move(hook);
}
void SFTPDrive::setOnPlaceWait(Hook hook) {
    std::lock_guard lock(mutex_);
    onPlaceWait_ = std::move(hook);
}

std::unique_lock<std::recursive_mutex> SFTPDrive::placing() {
    std::unique_lock place(placing_, std::try_to_lock);
    if (place.owns_lock()) return place;
    Hook waiting;
    {
        std::lock_guard lock(mutex_);
        waiting = onPlaceWait_;
    }
    if (waiting) waiting();
    place.lock();
    return place;
}

void SFTPDrive::placeStep(std::string_view step) {
    std::function<void(std::string_view)> hook;
    {
        std::lock_guard lock(mutex_);
        hook = inPlace_;
    }
    if (hook) hook(step);
}

}  // namespace tarvel
