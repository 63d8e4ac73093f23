// The store's check of its own file.
#include "Store/MetadataStore.h"

#include <sqlite3.h>

#include <system_error>

namespace tarvel {

// quick_check gives the single row "ok" for a sound file and otherwise one row per fault, at most
// 8 here. Faults are joined by line breaks. A file that cannot be opened or read throws instead,
// and openChecked turns that into a refusal.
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

// The check comes before the store is built, so a file with faults is refused without
// MetadataStore opening it. A result carries either store or refused.
MetadataStore::Checked MetadataStore::openChecked(const std::filesystem::path& url, Clock& clock) {
    Checked out;
    try {
        std::error_code ec;
        // A missing file has nothing to check (and a read-only open cannot make it).
        if (std::filesystem::exists(url, ec)) {
            if (std::optional<std::string> faults = quickCheck(url)) {
                out.refused = StoreStatus{"damaged", *faults};
                out.damaged = true;
                return out;
            }
        }
        out.store = std::make_shared<MetadataStore>(url, clock);
    } catch (const db::DatabaseError& e) {
        out.refused = StoreStatus{"unreadable", e.what()};
        // Corruption can also surface as an exception; a code such as SQLITE_BUSY is still
        // refused, but with damaged false.
        out.damaged = e.primaryCode() == SQLITE_CORRUPT || e.primaryCode() == SQLITE_NOTADB;
    } catch (const std::exception& e) {
        out.refused = StoreStatus{"unreadable", e.what()};
    }
    return out;
}

}  // namespace tarvel
