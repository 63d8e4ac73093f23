// The search language of the Google Drive API's files.list "q" parameter, as the
// fake Google Drive server reads it: terms joined with "and", "or", "not" and
// parentheses; "'<id>' in parents", "'me' in owners" (or an owner's address),
// "name", "mimeType" (=, !=, contains), "trashed" and "starred" (=, !=),
// "createdTime" and "modifiedTime" (comparisons with RFC 3339 texts), and
// "appProperties has { key='k' and value='v' }" (likewise "properties").
// Strings are single-quoted with \' and \\ escapes. Anything else is refused, as the
// real API refuses an invalid query. A parsed search is a plain value.
#pragma once

#include "Platform/Clock.h"

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::testing {

class DriveSearch {
public:
    struct Invalid : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // What a term can see of one file.
    struct Subject {
        std::string name;
        std::string mimeType;
        bool trashed = false;  // the file or a folder above it lies in the trash
        std::vector<std::string> parents;
        bool ownedByMe = true;
        std::string ownerEmail;
        std::map<std::string, std::string> appProperties;
        SystemTime createdTime;
        SystemTime modifiedTime;
    };

    // Throws Invalid with a short reason.
    static DriveSearch parse(std::string_view text);
    bool matches(const Subject& subject) const;

    struct Node;

private:
    std::shared_ptr<const Node> root_;
};

}  // namespace tarvel::testing
