// Attribute blocks as an SFTP server sends them (ATTRS replies, NAME entries).
#include "SFTP/SFTPWire.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        tarvel::SFTPWire::Reader r(std::string_view(reinterpret_cast<const char*>(data), size));
        r.attributes();
    } catch (const tarvel::SFTPWire::Malformed&) {
    }
    return 0;
}
