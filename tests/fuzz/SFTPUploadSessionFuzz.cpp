// Upload-session URLs, read back from the store after a restart.
#include "CloudAccess/DriveError.h"
#include "SFTP/SFTPUploadSession.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        auto session = tarvel::SFTPUploadSession::fromURL(std::string_view(reinterpret_cast<const char*>(data), size));
        if (!(tarvel::SFTPUploadSession::fromURL(session.url()) == session)) abort();
    } catch (const tarvel::DriveError&) {
    }
    return 0;
}
