// Where a resumable upload session stands: incomplete at the next offset the cloud
// expects, or complete with the stored file. A plain value.
#pragma once

#include "CloudRecords/DriveFile.h"

#include <cstdint>
#include <optional>

namespace tarvel {

struct UploadStatus {
    enum class Kind { incomplete, complete };
    Kind kind = Kind::incomplete;
    int64_t nextOffset = 0;         // incomplete: the session holds the bytes before it
    std::optional<DriveFile> file;  // complete: the file the cloud made or updated

    static UploadStatus incomplete(int64_t nextOffset) { return {Kind::incomplete, nextOffset, std::nullopt}; }
    static UploadStatus complete(DriveFile file) { return {Kind::complete, 0, std::move(file)}; }
    bool isComplete() const { return kind == Kind::complete; }

    friend bool operator==(const UploadStatus&, const UploadStatus&) = default;
};

}  // namespace tarvel
