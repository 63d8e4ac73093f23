// Shared pieces of the store's tests: a fixture with a fresh store on a manual
// clock, item builders, a stand-in for the encryption code, and a log of the SQL
// statements every connection runs.
#pragma once

#include "Platform/Clock.h"
#include "Store/Item.h"
#include "Store/MetadataStore.h"
#include "Encryption/NameCipher.h"
#include "Store/StoreDate.h"
#include "support/TempHome.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvel::testing {

inline Item fileItem(const std::string& id, const std::optional<std::string>& parent, const std::string& name) {
    return Item(id, parent, name, std::nullopt, false, 10, "text/plain", std::nullopt, std::nullopt, std::nullopt,
                false, false, std::nullopt, std::nullopt);
}

inline Item folderItem(const std::string& id, const std::optional<std::string>& parent, const std::string& name) {
    return Item(id, parent, name, std::nullopt, true, 0, "application/vnd.google-apps.folder", std::nullopt,
                std::nullopt, std::nullopt, false, false, std::nullopt, std::nullopt);
}

// Folders "d0" > "d1" > ... > "d<count-1>", the first inside `top`.
inline std::vector<Item> folderChain(const std::string& top, int count) {
    std::vector<Item> chain;
    std::string parent = top;
    for (int i = 0; i < count; ++i) {
        chain.push_back(folderItem("d" + std::to_string(i), parent, "d"));
        parent = chain.back().driveId;
    }
    return chain;
}

// Stands in for the encryption code: "sealed:<text>" opens to <text>, "size:<n>"
// to n, and a stored size of n bytes holds n - 100 plain bytes (from 100 up).
class FakeCipher : public NameCipher {
public:
    explicit FakeCipher(bool withKey) : withKey_(withKey) {}
    bool hasNameKey() const override { return withKey_; }
    std::string decName(std::string_view sealed) const override {
        std::string plain = openName(sealed);
        for (unsigned char c : plain)
            if (c >= 0x80) throw std::runtime_error("not UTF-8");  // the stand-in's names are ASCII
        return plain;
    }
    uint64_t decSize(std::string_view sealed) const override {
        if (!sealed.starts_with("size:")) throw std::runtime_error("does not open");
        return std::stoull(std::string(sealed.substr(5)));
    }
    std::string openName(std::string_view sealed) const override {
        if (!sealed.starts_with("sealed:")) throw std::runtime_error("does not open");
        return std::string(sealed.substr(7));
    }
    int64_t plaintextSize(int64_t stored) const override {
        if (stored < 100) throw std::runtime_error("no such size");
        return stored - 100;
    }

private:
    bool withKey_;
};

// The SQL text of every statement started on connections opened while a log is
// alive (all connections of a store opened after it). Thread-safe.
class StatementLog {
public:
    StatementLog();
    ~StatementLog();
    StatementLog(const StatementLog&) = delete;
    StatementLog& operator=(const StatementLog&) = delete;

    // The statements containing `fragment`, in the order they started.
    std::vector<std::string> matching(const std::string& fragment) const;
    void clear();
};

// Number of "?" marks in a statement.
size_t boundCount(const std::string& sql);

class StoreTest : public TempHome {
protected:
    void SetUp() override;
    void TearDown() override;

    // Inserts rows as they are, without the item merge.
    void put(const std::vector<Item>& items);
    void exec(const std::string& sql);
    int64_t count(const std::string& sql);
    std::optional<std::string> text(const std::string& sql);
    // An account whose root is "root" and trash "trash" (none with `withTrash` false).
    void addAccount(bool withTrash = true);
    // Counts committed write transactions of the store's pool from now on.
    std::shared_ptr<int> countCommits();

    ManualClock clock;
    std::unique_ptr<MetadataStore> store;
};

}  // namespace tarvel::testing
