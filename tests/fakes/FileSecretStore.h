// A SecretStore of plain files in one folder, for tests where two processes share
// secrets (a forked child signs out, the parent notices). Each secret is one file,
// replaced atomically. Not for real secrets. Thread-safe and process-safe.
#pragma once

#include "CloudAccess/SecretStore.h"

#include <filesystem>

namespace tarvel::testing {

class FileSecretStore final : public SecretStore {
public:
    explicit FileSecretStore(std::filesystem::path folder);
    std::optional<std::string> get(const std::string& name) const override;
    void set(const std::string& bytes, const std::string& name) const override;
    void remove(const std::string& name) const override;

private:
    std::filesystem::path folder_;
};

}  // namespace tarvel::testing
