// A shared settings suite: the stand-in for a user-defaults suite that two processes
// (the application and the file system) read and write.
//
// One JSON object file per suite, "<config>/<suite>.json" (config = Locations::config).
// Every read reads the file; every write is read-modify-write under an exclusive
// flock on "<suite>.json.lock", written to a 0600 temporary file, fsynced and renamed
// over the suite file, so a reader never sees half a file and no write is lost to
// another writer. The JSON kind of each value is kept (integer, floating point,
// boolean, text, list, data), so callers can tell a wrong kind and fall back to their
// default. Data values are stored as {"$data": "<base64>"}.
// A missing or unparsable file reads as empty. Registered defaults live only in this
// object and answer for keys the file lacks.
// Thread-safe; may be shared between threads.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tarvel {

class DefaultsSuite {
public:
    // The suite file in `folder`. REQUIRES: `name` is a valid suite name (isValidName).
    DefaultsSuite(std::filesystem::path folder, std::string name);

    // The suite `name` under Locations::current().config; none when the name is not valid.
    static std::optional<DefaultsSuite> open(const std::string& name);
    // The process's standard suite ("tarveldrive") under Locations::current().config.
    static DefaultsSuite standard();
    // Letters, digits, ".", "-" and "_", 1 to 128 characters, not starting with ".".
    static bool isValidName(const std::string& name);

    DefaultsSuite(const DefaultsSuite& other);
    DefaultsSuite& operator=(const DefaultsSuite&) = delete;

    // The stored value, else the registered default, else none.
    std::optional<nlohmann::json> object(const std::string& key) const;
    // Stores `value` under `key` (replacing any other kind).
    void set(const std::string& key, const nlohmann::json& value);
    void remove(const std::string& key);

    // Bytes stored with setData; none when missing or of another kind.
    std::optional<std::string> data(const std::string& key) const;
    void setData(const std::string& key, const std::string& bytes);

    // Answers `object` for keys the file does not hold. Not written to the file.
    void registerDefaults(const std::map<std::string, nlohmann::json>& defaults);

    const std::filesystem::path& file() const { return file_; }

private:
    nlohmann::json readAll() const;
    template <typename F> void modify(F&& change);

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::map<std::string, nlohmann::json> defaults_;
};

}  // namespace tarvel
