// Read-only summaries of a cloud's items for the application: counts, size, recent
// items and name search.
#include "Store/MetadataStore.h"

#include "Platform/UnicodeText.h"

namespace tarvel {

namespace {

std::vector<Item> items(db::Statement& stmt) {
    std::vector<Item> out;
    while (stmt.step()) out.push_back(Item::fromRow(stmt));
    return out;
}

// Makes typed text match literally under ESCAPE '\': "50%_a" becomes "50\%\_a". The backslash is
// escaped too, or it would swallow the character after it.
std::string escapeLike(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '%' || c == '_') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

// SUM over no rows is NULL, hence the COALESCE to 0. The values are copied out before the reset,
// which ends the cached statement's run so that it does not stay open on its row.
MetadataStore::FileCounts MetadataStore::fileCounts() const {
    return pool_->read([](db::ReadTx& tx) {
        auto& stmt = tx.db.cached(
            "SELECT COUNT(*), COALESCE(SUM(isEncrypted = 1), 0) FROM items WHERE isFolder = 0 AND trashedAt IS NULL");
        stmt.step();
        FileCounts c{stmt.int64(0), stmt.int64(1)};
        stmt.reset();
        return c;
    });
}

int64_t MetadataStore::driveBytes() const {
    return pool_->read([](db::ReadTx& tx) {
        auto v = tx.db.scalar("SELECT COALESCE(SUM(size), 0) FROM items WHERE isFolder = 0 AND trashedAt IS NULL");
        return v && std::holds_alternative<int64_t>(*v) ? std::get<int64_t>(*v) : int64_t(0);
    });
}

std::vector<Item> MetadataStore::recentItems(int64_t limit) const {
    return pool_->read([&](db::ReadTx& tx) {
        // SQLite sorts NULL lowest, so descending order puts items never opened last, among
        // themselves by newest change.
        auto stmt = tx.db.prepare(
            "SELECT * FROM items WHERE isFolder = 0 AND trashedAt IS NULL "
            "ORDER BY lastOpenedAt DESC, modifiedTime DESC LIMIT ?");
        stmt->bind(1, limit);
        return items(*stmt);
    });
}

std::vector<Item> MetadataStore::search(const std::string& text, int64_t limit) const {
    std::string trimmed = trimBlanks(text);
    // Blank text would otherwise give the pattern "%%", which matches every name.
    if (trimmed.empty()) return {};
    std::string pattern = "%" + escapeLike(trimmed) + "%";
    return pool_->read([&](db::ReadTx& tx) {
        // Folders are found too, unlike in recentItems. The first sort key is 0 for opened items
        // and 1 for the rest, which then go by name.
        auto stmt = tx.db.prepare(
            "SELECT * FROM items WHERE trashedAt IS NULL AND name LIKE ? ESCAPE '\\' "
            "ORDER BY lastOpenedAt IS NULL, lastOpenedAt DESC, name ASC LIMIT ?");
        stmt->bind(1, pattern).bind(2, limit);
        return items(*stmt);
    });
}

}  // namespace tarvel
