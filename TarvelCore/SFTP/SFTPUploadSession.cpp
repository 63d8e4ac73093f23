/*
 * Turns an upload record into text and back, so that the URL alone carries the whole state. json()
 * writes the four plain fields and those optionals that are set, url() wraps that in the scheme
 * and base64url, and fromURL() undoes the steps in reverse. A wrong scheme, bad base64 and a
 * missing key all come out as the same uploadSessionExpired error.
 */
#include "SFTP/SFTPUploadSession.h"

#include "CloudAccess/DriveError.h"
#include "Platform/Encoding.h"
#include "Platform/JsonInput.h"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace tarvel {

namespace {
constexpr std::string_view kScheme = "sftp-upload:";
}

std::string SFTPUploadSession::json() const {
    nlohmann::json object = {{"part", part}, {"parent", parent}, {"name", name}, {"rename", rename}};
    if (target) object["target"] = *target;
    if (base) object["base"] = *base;
    if (fresh) object["fresh"] = *fresh;
    if (from) object["from"] = *from;
    if (mtime) object["mtime"] = *mtime;
    // The replace handler puts U+FFFD in place of bytes that are not UTF-8, where the default
    // handler would throw.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string SFTPUploadSession::url() const { return std::string(kScheme) + base64urlEncode(json()); }

SFTPUploadSession SFTPUploadSession::fromURL(std::string_view url) {
    const DriveError expired(DriveError::Kind::uploadSessionExpired);
    if (url.substr(0, kScheme.size()) != kScheme) throw expired;
    std::string text(url.substr(kScheme.size()));
    // Back to the standard alphabet, then padded: 10 characters gain two '=' to reach 12.
    for (char& c : text) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    while (text.size() % 4 != 0) text += '=';
    auto bytes = base64Decode(text);
    if (!bytes) throw expired;
    try {
        auto object = JsonInput::parse(*bytes);
        if (!object.is_object()) throw expired;
        SFTPUploadSession s;
        s.part = object.at("part").get<std::string>();
        s.parent = object.at("parent").get<std::string>();
        s.name = object.at("name").get<std::string>();
        s.rename = object.at("rename").get<bool>();
        // For the optional fields, absent and null both leave the member empty.
        if (auto it = object.find("target"); it != object.end() && !it->is_null()) s.target = it->get<std::string>();
        if (auto it = object.find("base"); it != object.end() && !it->is_null()) {
            // An unsigned value above INT64_MAX would turn negative in get<int64_t>(), so it is
            // refused, as is a fraction such as 1.5.
            if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX)) throw expired;
            s.base = it->get<int64_t>();
        }
        if (auto it = object.find("fresh"); it != object.end() && !it->is_null()) s.fresh = it->get<bool>();
        if (auto it = object.find("from"); it != object.end() && !it->is_null()) s.from = it->get<std::string>();
        if (auto it = object.find("mtime"); it != object.end() && !it->is_null()) {
            if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX)) throw expired;
            s.mtime = it->get<int64_t>();
        }
        return s;
    } catch (const nlohmann::json::exception&) {
        throw expired;
    }
}

}  // namespace tarvel
