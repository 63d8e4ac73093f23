// When two names in one folder of a cloud are the same name. Dropbox folds letter
// case itself, so there names that fold alike (Item::fold: NFC, then case folding)
// are one name and a second one is refused. SFTP servers and Google Drive keep case,
// as every Linux file system does: there only canonically equal (NFC) names are one
// name, and "xt_CONNMARK.h" beside "xt_connmark.h" are two items.
// Everything that keeps names unique in a folder or keys work by folder and name
// (claims, shown-name numbering, scratch indexes, pending deletes, running uploads)
// goes through the cloud's rule, so case variants never block, supersede or replace
// each other where the cloud keeps them apart.
// The store's "folded" column always holds Item::fold: it finds the candidates, and
// the rule decides among them.
// A plain value; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tarvel {

class NameRule {
public:
    // Names that fold alike are one name (Dropbox).
    static NameRule foldingCase() { return NameRule(true); }
    // Only canonically equal names are one name (SFTP, Google Drive).
    static NameRule keepingCase() { return NameRule(false); }

    bool foldsCase() const { return folds_; }
    // The form two names share exactly when they are one name under this rule.
    std::string key(std::string_view name) const;
    bool same(std::string_view a, std::string_view b) const { return a == b || key(a) == key(b); }

    friend bool operator==(const NameRule&, const NameRule&) = default;

private:
    explicit NameRule(bool folds) : folds_(folds) {}
    bool folds_;
};

}  // namespace tarvel
