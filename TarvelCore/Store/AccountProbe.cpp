#include "Store/AccountProbe.h"

#include <sqlite3.h>

namespace tarvel {

bool storeHasAccount(const std::filesystem::path& dbFile) {
    sqlite3* db = nullptr;
    bool found = false;
    if (sqlite3_open_v2(dbFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT 1 FROM account LIMIT 1", -1, &stmt, nullptr) == SQLITE_OK)
            found = sqlite3_step(stmt) == SQLITE_ROW;
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return found;
}

}  // namespace tarvel
