/*
 * Keeps a refusal as a small JSON object with two strings, written whole and read back strictly.
 * Reading treats an absent file, bad JSON and a wrong shape alike, as no record.
 */
#include "Store/StoreStatus.h"

#include "Platform/FileOps.h"
#include "Platform/JsonInput.h"

#include <nlohmann/json.hpp>

namespace tarvel {

bool StoreStatus::write(const std::filesystem::path& file, const StoreStatus& status) {
    nlohmann::ordered_json j;
    j["state"] = status.state;
    j["reason"] = status.reason;
    // A database message may quote bytes of the damaged file: replace what is not UTF-8.
    return FileOps::atomicWrite(file, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), true);
}

std::optional<StoreStatus> StoreStatus::read(const std::filesystem::path& file) {
    std::optional<std::string> text = FileOps::readAll(file);
    if (!text) return std::nullopt;
    nlohmann::json j = JsonInput::parseOrDiscarded(*text);
    if (!j.is_object()) return std::nullopt;
    auto state = j.find("state");
    auto reason = j.find("reason");
    // Both members must be strings, but the state word itself is not checked and further members
    // are ignored.
    if (state == j.end() || !state->is_string() || reason == j.end() || !reason->is_string()) return std::nullopt;
    return StoreStatus{state->get<std::string>(), reason->get<std::string>()};
}

void StoreStatus::clear(const std::filesystem::path& file) {
    // The error code overload keeps a failed removal from throwing; the failure is not reported.
    std::error_code ec;
    std::filesystem::remove(file, ec);
}

}  // namespace tarvel
