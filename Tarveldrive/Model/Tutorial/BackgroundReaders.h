// Programs that read files on their own, without the user opening them: the desktop's
// thumbnailers and search indexers. A file manager showing a folder sets them off, so
// their reading is no sign that the user opened a file.
//
// A pure function over a fixed table; safe from any thread.
#pragma once

#include <string_view>

namespace tarvel::app {

// Whether `commandName`, as the drive records a reader (the kernel's command name: a
// program's file name cut to 15 bytes), is a known thumbnailer or indexer.
bool isBackgroundReader(std::string_view commandName);

}  // namespace tarvel::app
