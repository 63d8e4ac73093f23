#include "FileSystem/NameCheck.h"

#include "Platform/UnicodeText.h"

#include <cerrno>

namespace tarvel {

// One definition of valid UTF-8 for the whole system.
bool isUTF8(std::string_view bytes) { return isValidUTF8(bytes); }

int nameError(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return EINVAL;
    if (name.size() > 255) return ENAMETOOLONG;
    if (!isUTF8(name)) return EILSEQ;
    return 0;
}

}  // namespace tarvel
