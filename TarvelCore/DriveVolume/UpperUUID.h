// A fresh random UUID in its 36-character upper-case text form: the names of
// scratch files, "new:" keys and upload ids.
#pragma once

#include "Platform/FileOps.h"

#include <cctype>
#include <string>

namespace tarvel {

inline std::string upperUUID() {
    std::string u = FileOps::uuidString();
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

}  // namespace tarvel
