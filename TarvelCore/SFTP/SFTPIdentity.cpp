#include "SFTP/SFTPIdentity.h"

#include "CloudAccess/DriveError.h"
#include "Platform/Encoding.h"
#include "Platform/FileOps.h"
#include "Platform/UnicodeText.h"
#include "Store/Item.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

namespace tarvel::SFTPIdentity {

namespace {

// Seconds as a double's decimal text: whole numbers as "1700000000.0".
std::string secondsText(double seconds) {
    if (std::isfinite(seconds) && seconds == std::floor(seconds) && std::fabs(seconds) < 9e15) {
        return std::to_string(static_cast<int64_t>(seconds)) + ".0";
    }
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    return ec == std::errc() ? std::string(buffer, end) : "0.0";
}

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string hashKey(std::string_view text) { return hexEncode(sha256(text).substr(0, 10)); }

int64_t signature(const SFTPAttributes& attributes, const std::optional<std::string>& extra) {
    std::string text = std::to_string(attributes.size.value_or(0)) + ":" +
                       secondsText(attributes.mtime ? static_cast<double>(*attributes.mtime) : 0.0);
    if (extra) text += ":" + *extra;
    std::string digest = sha256(text);
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | static_cast<uint8_t>(digest[i]);
    return static_cast<int64_t>(value & 0x7fffffffffffffffULL);
}

std::string listingKey(const DriveFile& file) {
    std::string modified = "0.0";
    if (file.modifiedTime) modified = secondsText(std::chrono::duration<double>(file.modifiedTime->time_since_epoch()).count());
    nlohmann::json properties = nlohmann::json::object();
    if (file.appProperties)
        for (const auto& [key, value] : *file.appProperties) properties[key] = value;
    return file.name + "|" + std::to_string(file.size.value_or(-1)) + "|" + std::to_string(file.version.value_or(0)) +
           "|" + modified + "|" + properties.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool isDriveLetterPath(std::string_view path) {
    if (path.size() < 3) return false;
    char letter = path[1];
    bool ascii = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
    return path[0] == '/' && ascii && path[2] == ':' && (path.size() == 3 || path[3] == '/');
}

bool isStagingName(std::string_view name, size_t digits, std::string_view suffix) {
    if (name.size() < 1 + suffix.size() || name.front() != '.' || name.substr(name.size() - suffix.size()) != suffix)
        return false;
    if (name.size() != 1 + digits + suffix.size()) return false;
    for (size_t i = 1; i <= digits; ++i)
        if (!isLowerHex(name[i])) return false;
    return true;
}

bool isHiddenName(std::string_view name) {
    return name == "." || name == ".." || !isValidUTF8(name) ||
           isStagingName(name, 8, uploadSuffix) || isStagingName(name, 20, asideSuffix) ||
           isStagingName(name, 20, caseSuffix);
}

std::string rootID(const SFTPLogin& login) {
    return std::string(rootPrefix) + hashKey(login.email() + "\n" + login.folder);
}

std::string trashID(const std::string& rootID) { return rootID + ":trash"; }

std::string trashPath(const std::string& folderPath) {
    std::string path = folderPath;
    if (path.empty() || path.back() != '/') path += "/";
    return path + std::string(trashName);
}

std::string itemID(const std::string& parentPath, const std::string& name, int attempt) {
    std::string text = parentPath + "/" + name;
    if (attempt > 0) text += "#" + std::to_string(attempt);
    return std::string(idPrefix) + hashKey(text);
}

std::string stagingName() { return "." + FileOps::uuidString().substr(0, 8) + std::string(uploadSuffix); }
std::string asideName(const std::string& itemID) { return "." + hashKey(itemID) + std::string(asideSuffix); }
std::string caseStepName(const std::string& itemID) { return "." + hashKey(itemID) + std::string(caseSuffix); }

std::vector<std::string> names(const std::map<std::string, std::string>& raw) {
    std::vector<std::string> out;
    out.reserve(raw.size());
    for (const auto& [name, id] : raw) out.push_back(repairedUTF8(name));
    return out;
}

std::vector<DriveChange> changeList(const std::set<std::string>& ids) {
    std::vector<DriveChange> out;
    out.reserve(ids.size());
    for (const auto& id : ids) out.push_back(DriveChange{id, true, std::nullopt});
    return out;
}

DriveError fileTooLarge() {
    return DriveError::http(413, "fileTooLarge",
                            "the server's disk can't hold files over 4 GB. save it to a folder on another disk.");
}
DriveError badName() {
    return DriveError::http(400, "sftpBadName",
                            "the server's disk can't use this name (too long, or characters like ? * :). rename the "
                            "file and it uploads.");
}
DriveError readOnly() {
    return DriveError::http(403, "sftpReadOnly",
                            "you can't write in this folder on the server. save it in a folder you can write to (on "
                            "a chrooted account, usually a subfolder like upload).");
}
DriveError refusedCreate() {
    return DriveError::http(400, "sftpRefusedCreate",
                            "the server refused to make a file here: its disk may be full (or over quota) or "
                            "read-only. free some space there, then retry.");
}

std::optional<std::string> readable(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const DriveError& e) {
        for (const auto& known : {fileTooLarge(), badName(), readOnly(), refusedCreate()})
            if (e == known) return known.message();
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

std::map<std::string, std::string> snapshot(const std::vector<DriveFile>& files,
                                            const std::map<std::string, std::optional<int64_t>>& versions) {
    std::map<std::string, std::string> out;
    for (const auto& file : files) {
        auto it = versions.find(file.id);
        out[file.id] = it != versions.end() && it->second != file.version ? std::string() : listingKey(file);
    }
    return out;
}

}  // namespace tarvel::SFTPIdentity
