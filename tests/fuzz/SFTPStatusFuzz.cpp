// STATUS reply bodies (after the request id): code, message, language tag.
#include "SFTP/SFTPWire.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        auto status = tarvel::SFTPWire::status(std::string_view(reinterpret_cast<const char*>(data), size));
        if (status.message().size() > tarvel::SFTPWire::kMaxMessage) abort();
    } catch (const tarvel::SFTPWire::Malformed&) {
    }
    return 0;
}
