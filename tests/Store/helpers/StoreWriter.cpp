// A second process that writes a store file, as the mount daemon does beside the
// application: store-writer <file> <sql> runs the statements in one transaction.
// Exits 0 on success, 1 on a database error (printed), 2 on bad arguments.
#include "Platform/Database/Database.h"

#include <sqlite3.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <store file> <sql>\n", argv[0]);
        return 2;
    }
    try {
        tarvel::db::Connection c(argv[1], tarvel::db::Connection::Mode::readWrite);
        sqlite3_busy_timeout(c.handle(), 5000);
        c.exec("BEGIN IMMEDIATE");
        c.exec(argv[2]);
        c.exec("COMMIT");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
