// The drive's own conditions that stop a read, a write or an upload (locked, busy,
// not set up, a missing file, ...), raised by the volume, the upload engine, the range
// reader and the clients alike. `staleRead` carries the cloud's current record of a
// file whose version differs from the one the store describes.
#pragma once

#include "CloudRecords/DriveFile.h"

#include <optional>
#include <stdexcept>

namespace tarvel {

class EngineError : public std::runtime_error {
public:
    enum class Kind { staleRead, locked, notBootstrapped, missingFile, busy, encryptedLinkNeedsGoogle };

    explicit EngineError(Kind kind) : std::runtime_error(text(kind)), kind_(kind) {}
    static EngineError staleRead(DriveFile current) {
        EngineError e(Kind::staleRead);
        e.file_ = std::move(current);
        return e;
    }

    Kind kind() const { return kind_; }
    // The cloud's record, for staleRead.
    const std::optional<DriveFile>& file() const { return file_; }

private:
    static const char* text(Kind kind) {
        switch (kind) {
            case Kind::staleRead: return "the file changed in the cloud";
            case Kind::locked: return "the drive is locked";
            case Kind::notBootstrapped: return "the drive isn't set up";
            case Kind::missingFile: return "the file is missing";
            case Kind::busy: return "busy";
            case Kind::encryptedLinkNeedsGoogle: return "encrypted links need google drive";
        }
        return "engine error";
    }
    Kind kind_;
    std::optional<DriveFile> file_;
};

}  // namespace tarvel
