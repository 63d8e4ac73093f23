// The store's check of its own file.
#include "Store/MetadataStore.h"

namespace tarvel {

std::optional<std::string> MetadataStore::quickCheck(const std::filesystem::path& url) {
    db::Connection c(url.string(), db::Connection::Mode::readOnly);
    auto check = c.prepare("PRAGMA quick_check(8)");
    std::string faults;
    while (check->step()) {
        std::string line = check->text(0);
        if (line == "ok") continue;
        if (!faults.empty()) faults += '\n';
        faults += line;
    }
    if (faults.empty()) return std::nullopt;
    return faults;
}

}  // namespace tarvel
