/*
 * Writes the format of a database as plain text, so that two schemas can be compared line by line.
 * The table names are gathered first; each table then gives its columns, foreign keys, indexes and
 * two marks found in its SQL text. Triggers and the applied migrations close the dump. The
 * spelling and order of the lines are part of the result, so a change to either alters every dump
 * compared with a stored one.
 */
#include "SchemaDump.h"

#include "Platform/Database/Migrator.h"

#include <vector>

namespace tarvel::testing {

std::string dumpSchema(db::Connection& c) {
    std::string out;
    std::vector<std::string> tables;
    {
        // The migration table is left out here because its contents appear in the last line of the
        // dump.
        auto s = c.prepare(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
            "AND name != 'td_migrations' ORDER BY rowid");
        while (s->step()) tables.push_back(s->text(0));
    }
    for (const std::string& t : tables) {
        out += "table " + t + "\n";
        auto cols = c.prepare("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?) ORDER BY cid");
        cols->bind(1, t);
        while (cols->step()) {
            out += "  " + cols->text(0) + " " + cols->text(1);
            if (cols->int64(2)) out += " NOT NULL";
            if (!cols->isNull(3)) out += " DEFAULT " + cols->text(3);
            // SQLite gives the column's place in the primary key, counted from 1, and 0 outside
            // it. A key over two columns therefore shows as PK1 and PK2.
            if (cols->int64(4)) out += " PK" + std::to_string(cols->int64(4));
            out += "\n";
        }
        auto fks = c.prepare("SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list(?)");
        fks->bind(1, t);
        while (fks->step())
            out += "  foreign key " + fks->text(0) + " -> " + fks->text(1) + "(" + fks->text(2) + ") on delete " +
                   fks->text(3) + "\n";
        auto idx = c.prepare("SELECT name, \"unique\", origin FROM pragma_index_list(?) ORDER BY name");
        idx->bind(1, t);
        while (idx->step()) {
            std::string name = idx->text(0);
            // SQLite makes up these names itself, so the dump replaces them with a fixed word. The
            // real name is still needed below to look up the columns.
            bool automatic = name.rfind("sqlite_autoindex_", 0) == 0;
            out += std::string("  index ") + (automatic ? "(automatic)" : name) + (idx->int64(1) ? " unique" : "") +
                   " origin=" + idx->text(2) + " (";
            auto cols2 = c.prepare("SELECT name FROM pragma_index_info(?) ORDER BY seqno");
            cols2->bind(1, name);
            bool first = true;
            while (cols2->step()) {
                out += (first ? "" : ", ") + cols2->text(0);
                first = false;
            }
            out += ")\n";
        }
        auto sql = c.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?");
        sql->bind(1, t);
        if (sql->step()) {
            std::string text = sql->text(0);
            if (text.find("CHECK") != std::string::npos) out += "  has check\n";
            if (text.find("AUTOINCREMENT") != std::string::npos) out += "  autoincrement\n";
        }
    }
    auto triggers = c.prepare("SELECT name, tbl_name FROM sqlite_master WHERE type = 'trigger' ORDER BY name");
    while (triggers->step()) out += "trigger " + triggers->text(0) + " on " + triggers->text(1) + "\n";
    out += "migrations";
    for (const std::string& id : db::Migrator::appliedIdentifiers(c)) out += " " + id;
    out += "\n";
    return out;
}

}  // namespace tarvel::testing
