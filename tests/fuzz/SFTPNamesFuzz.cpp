// NAME reply bodies (after the request id): listings, REALPATH and READLINK answers.
#include "SFTP/SFTPWire.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        tarvel::SFTPWire::names(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const tarvel::SFTPWire::Malformed&) {
    }
    return 0;
}
