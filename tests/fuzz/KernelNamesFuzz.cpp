// Names the kernel hands the drive: every name is answered (never a crash), a name
// that passes is valid UTF-8 of 1 to 255 bytes without "/" or NUL, and an answer
// is one of the four the kernel expects.
#include "FuzzInput.h"
#include "FileSystem/NameCheck.h"
#include "Platform/UnicodeText.h"

#include <cerrno>

using namespace tarvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const int error = nameError(name);
    FUZZ_CHECK(error == 0 || error == EINVAL || error == ENAMETOOLONG || error == EILSEQ);
    if (error == 0) {
        FUZZ_CHECK(!name.empty() && name.size() <= 255);
        FUZZ_CHECK(name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos);
        FUZZ_CHECK(isValidUTF8(name));
    }
    return 0;
}
