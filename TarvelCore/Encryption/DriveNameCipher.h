// The store's NameCipher over the encryption core: one per drive, holding the name
// key derived from the drive's master key, or no key at all for a drive that is not
// encrypted or still locked. Immutable; safe to share between threads.
#pragma once

#include "Encryption/SymmetricKey.h"
#include "Encryption/NameCipher.h"

#include <optional>

namespace tarvel {

class DriveNameCipher final : public NameCipher {
public:
    // A cipher without a key: only plaintextSize answers.
    DriveNameCipher() = default;
    // Derives the name key from the drive's master key.
    static DriveNameCipher forMasterKey(const SymmetricKey& masterKey);

    bool hasNameKey() const override { return nameKey_.has_value(); }
    std::string decName(std::string_view sealed) const override;
    uint64_t decSize(std::string_view sealed) const override;
    std::string openName(std::string_view sealed) const override;
    int64_t plaintextSize(int64_t ciphertextSize) const override;

private:
    explicit DriveNameCipher(SymmetricKey nameKey) : nameKey_(std::move(nameKey)) {}
    const SymmetricKey& key() const;
    std::optional<SymmetricKey> nameKey_;
};

}  // namespace tarvel
