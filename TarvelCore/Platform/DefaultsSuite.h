// A shared settings suite: the stand-in for a user-defaults suite that two processes
// (the application and the file system) read and write.
//
// One JSON object file per suite, "<config>/<suite>.json" (config = Locations::config).
// A read reads the file once and then answers from what it read, process-wide, until a
// stat of the file shows another version (another inode, size or time: a write here
// or in another process); every write is read-modify-write under an exclusive
// flock on "<suite>.json.lock", written to a 0600 temporary file, fsynced and renamed
// over the suite file, so a reader never sees half a file and no write is lost to
// another writer. The JSON kind of each value is kept (integer, floating point,
// boolean, text, list, data), so callers can tell a wrong kind and fall back to their
// default. Data values are stored as {"$data": "<base64>"}.
// A missing file reads as empty. A file that cannot be read, or does not hold a JSON
// object (truncated, garbled), is damaged and is never written over: its bytes are
// kept once in a dated copy beside it ("<suite>.json.damaged-<yyyyMMdd-HHmmss>"), the
// damage is logged with its reason, reads answer as for an empty file, damage() tells
// the reason and the copy, and every write throws DamagedSuite until the file is
// repaired or replaced (or removed). Registered defaults live only in this object and
// answer for keys the file lacks.
// Writes throw std::system_error when the file cannot be written; nothing is changed
// then. Reads never throw.
// Thread-safe; may be shared between threads.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

namespace tarvel {

// Why a suite file cannot be used, and where its bytes were kept.
struct SuiteDamage {
    std::string reason;                           // short, lower case: "it is not valid json (at byte 12)"
    std::optional<std::filesystem::path> keptAs;  // none when the bytes could not be read
    friend bool operator==(const SuiteDamage&, const SuiteDamage&) = default;
};

// A write refused because the suite file is damaged; nothing was written.
class DamagedSuite : public std::system_error {
public:
    explicit DamagedSuite(SuiteDamage damage);
    const SuiteDamage& damage() const { return damage_; }

private:
    SuiteDamage damage_;
};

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

    // Copies the file name and the registered defaults.
    DefaultsSuite(const DefaultsSuite& other);
    DefaultsSuite& operator=(const DefaultsSuite&) = delete;

    // The stored value, else the registered default, else none. Data values come
    // back in their stored form ({"$data": ...}).
    std::optional<nlohmann::json> object(const std::string& key) const;
    // Stores `value` under `key` (replacing any other kind).
    void set(const std::string& key, const nlohmann::json& value);
    void remove(const std::string& key);

    // Typed readings of `object`: none when missing or of another kind.
    std::optional<std::string> string(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;
    // A whole number: an integer, or a floating-point value with no fraction that
    // fits in 64 bits.
    std::optional<int64_t> integer(const std::string& key) const;
    // Any number (integer or floating point).
    std::optional<double> number(const std::string& key) const;

    // Bytes stored with setData; none when missing or of another kind.
    std::optional<std::string> data(const std::string& key) const;
    void setData(const std::string& key, const std::string& bytes);

    // Runs `change` on all stored values (a JSON object) and, when it returns true,
    // writes the result, all under the suite's lock: a compare-and-set that no other
    // writer can split. Returns what `change` returned. Registered defaults are not
    // part of `values`. Exceptions from `change` propagate and nothing is written.
    bool update(const std::function<bool(nlohmann::json& values)>& change);

    // Why the file is damaged (reading it afresh); none while it is missing or sound.
    std::optional<SuiteDamage> damage() const;

    // Answers `object` for keys the file does not hold. Not written to the file.
    void registerDefaults(const std::map<std::string, nlohmann::json>& defaults);

    // The stored form of data values, and its reading (none for anything else).
    static nlohmann::json dataValue(const std::string& bytes);
    static std::optional<std::string> bytesOf(const nlohmann::json& value);
    // The whole-number reading used by `integer`.
    static std::optional<int64_t> wholeNumber(const nlohmann::json& value);

    const std::filesystem::path& file() const { return file_; }

private:
    struct Reading {
        nlohmann::json values;
        std::optional<SuiteDamage> damage;
    };
    // The file's values, or its damage (then the values are empty): kept while the
    // file's version holds (read), or read now (readFile).
    std::shared_ptr<const Reading> read() const;
    Reading readFile() const;
    SuiteDamage noteDamage(const std::optional<std::string>& bytes, std::string reason) const;
    void writeAll(const nlohmann::json& values) const;

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::map<std::string, nlohmann::json> defaults_;
};

}  // namespace tarvel
