// The account of one cloud: the single row (id 1) of the table "account". A plain value.
#pragma once

#include "Platform/Database/Database.h"

#include <optional>
#include <string>

namespace tarvel {

// The forward declaration is enough to declare columns(); code that uses the result includes
// Store/RowCodec.h, as Account.cpp does.
class Columns;

struct Account {
    int64_t id = 1;  // always 1; never changed
    std::string email;
    std::string rootId;
    std::optional<std::string> trashId;
    std::optional<std::string> metaId;
    // Absent is stored as NULL; swapChangesPageToken replaces the token only while it still has
    // the value its caller expects.
    std::optional<std::string> changesPageToken;
    bool encryptionEnabled = false;
    std::optional<std::string> wholeDrive;
    bool encryptionChosen = false;

    Account() = default;
    // Leaves id at its default of 1. Inside the initializers the parameters hide the members, so
    // each std::move takes from the parameter.
    Account(std::string email, std::string rootId, std::optional<std::string> trashId, std::optional<std::string> metaId,
            std::optional<std::string> changesPageToken, bool encryptionEnabled, std::optional<std::string> wholeDrive,
            bool encryptionChosen)
        : email(std::move(email)),
          rootId(std::move(rootId)),
          trashId(std::move(trashId)),
          metaId(std::move(metaId)),
          changesPageToken(std::move(changesPageToken)),
          encryptionEnabled(encryptionEnabled),
          wholeDrive(std::move(wholeDrive)),
          encryptionChosen(encryptionChosen) {}

    static constexpr const char* databaseTableName = "account";

    static Account fromRow(const db::Statement& row);
    Columns columns() const;
    void insert(db::Connection& c) const;
    void update(db::Connection& c) const;

    // Compares every field, id included, so a new field joins the comparison without further work.
    friend bool operator==(const Account&, const Account&) = default;
};

}  // namespace tarvel
