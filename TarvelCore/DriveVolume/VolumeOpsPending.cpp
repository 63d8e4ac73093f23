// File-system operations not built yet: each answers ENOSYS so callers can be
// written against the final interface. Each moves to its own file when built.
#include "DriveVolume/DriveVolume.h"
#include "DriveVolume/PosixError.h"

#include <cerrno>

namespace tarvel {

namespace {
// Placeholder bodies for volume operations, in two sorts. Those that would have to deliver data or
// change something throw ENOSYS through notYet, so a caller can't mistake them for success; being
// noreturn, it also lets functions with a result end without a return statement. The others give a
// neutral answer such as no value, an empty list or false, or simply do nothing, and callers can
// go on.
[[noreturn]] void notYet() { throwPosix(ENOSYS); }
}  // namespace

size_t DriveVolume::read(uint64_t, int64_t, std::span<char>, RangeReader::Stream) { notYet(); }
size_t DriveVolume::write(uint64_t, std::span<const char>, int64_t) { notYet(); }
void DriveVolume::truncate(uint64_t, int64_t) { notYet(); }
void DriveVolume::close(uint64_t) { notYet(); }
void DriveVolume::released(uint64_t) {}
void DriveVolume::flushOpenedMarks() {}
DriveVolume::Node DriveVolume::createFolder(const std::string&, uint64_t) { notYet(); }
DriveVolume::Node DriveVolume::createFile(const std::string&, uint64_t) { notYet(); }
DriveVolume::Node DriveVolume::createLink(const std::string&, const std::string&, uint64_t) { notYet(); }
std::string DriveVolume::readLink(uint64_t) { notYet(); }
void DriveVolume::rename(uint64_t, const std::string&, uint64_t, std::optional<uint64_t>, bool) { notYet(); }
void DriveVolume::remove(uint64_t, const std::optional<std::string>&, std::optional<uint64_t>, bool, bool) {
    notYet();
}
void DriveVolume::setMode(uint64_t, int64_t) { notYet(); }
void DriveVolume::setModified(uint64_t, SystemTime) { notYet(); }
std::optional<std::string> DriveVolume::quarantine(uint64_t) { return std::nullopt; }
void DriveVolume::setQuarantine(uint64_t, const std::optional<std::string>&) { notYet(); }
// Agrees with xattrNames, which lists nothing: reading finds no attribute, while setting one fails
// with ENOSYS and is not silently lost.
std::optional<std::string> DriveVolume::xattr(uint64_t, const std::string&) { return std::nullopt; }
std::vector<std::string> DriveVolume::xattrNames(uint64_t) { return {}; }
void DriveVolume::setXattr(uint64_t, const std::string&, const std::optional<std::string>&) { notYet(); }
bool DriveVolume::keeps(const std::string&) { return false; }
bool DriveVolume::alwaysOpens(uint64_t) { return false; }
bool DriveVolume::isWriting(uint64_t) { return false; }
// Throws, because a plain false could be read as an answer about the upload.
bool DriveVolume::cancelUpload(const std::string&) { notYet(); }
std::optional<std::string> DriveVolume::latestPendingUpload(const std::string&) { return std::nullopt; }

}  // namespace tarvel
