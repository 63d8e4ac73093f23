// The names the kernel hands in, checked before anything else sees them: EILSEQ for
// bytes that are not UTF-8 (overlong forms, surrogates and code points past U+10FFFF
// included), ENAMETOOLONG past 255 bytes, EINVAL for an empty name or one holding
// "/" or NUL. Pure functions; safe from any thread.
#pragma once

#include <string_view>

namespace tarvel {

bool isUTF8(std::string_view bytes);
// 0 when the name may go to the volume, else the POSIX error.
int nameError(std::string_view name);

}  // namespace tarvel
