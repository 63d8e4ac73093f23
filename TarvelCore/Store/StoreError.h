// The store's own error: an uploads row that does not exist, or a state change that
// the upload state machine refuses. Database errors pass through unchanged as
// db::DatabaseError.
#pragma once

#include "Store/Upload.h"

#include <stdexcept>
#include <string>

namespace tarvel {

class StoreError : public std::runtime_error {
public:
    enum class Kind { notFound, invalidTransition };

    static StoreError notFound(std::string id) { return StoreError(Kind::notFound, std::move(id), {}, {}); }
    static StoreError invalidTransition(UploadState from, UploadState to) {
        return StoreError(Kind::invalidTransition, {}, from, to);
    }

    Kind kind() const { return kind_; }
    const std::string& id() const { return id_; }
    UploadState from() const { return from_; }
    UploadState to() const { return to_; }

    friend bool operator==(const StoreError& a, const StoreError& b) {
        if (a.kind_ != b.kind_) return false;
        return a.kind_ == Kind::notFound ? a.id_ == b.id_ : (a.from_ == b.from_ && a.to_ == b.to_);
    }

private:
    StoreError(Kind kind, std::string id, UploadState from, UploadState to)
        : std::runtime_error(kind == Kind::notFound ? "upload not found" : "invalid upload state change"),
          kind_(kind), id_(std::move(id)), from_(from), to_(to) {}
    Kind kind_;
    std::string id_;
    UploadState from_{};
    UploadState to_{};
};

}  // namespace tarvel
