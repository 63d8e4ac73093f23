#include "Tarveldrive/Model/Shell/InstanceRequest.h"

#include "TarvelCore/Platform/JsonInput.h"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace tarvel::app {
using nlohmann::json;

namespace {

constexpr std::array<std::pair<InstanceRequest::Verb, const char*>, 4> kVerbs = {{
    {InstanceRequest::Verb::activate, "activate"},
    {InstanceRequest::Verb::openURLs, "open"},
    {InstanceRequest::Verb::copyLink, "copyLink"},
    {InstanceRequest::Verb::addFromCloud, "addFromCloud"},
}};

bool schemeIsOurs(std::string_view text) {
    constexpr std::string_view scheme = "tarveldrive:";
    if (text.size() < scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != scheme[i]) return false;
    return true;
}

}  // namespace

std::string InstanceRequest::encode() const {
    const char* name = "activate";
    for (auto [v, n] : kVerbs)
        if (v == verb) name = n;
    return json{{"verb", name}, {"args", args}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<InstanceRequest> InstanceRequest::decode(std::string_view line) {
    if (line.size() > kMaxLineBytes) return std::nullopt;
    json value = JsonInput::parseOrDiscarded(line);
    if (!value.is_object()) return std::nullopt;
    auto verb = value.find("verb");
    auto args = value.find("args");
    if (verb == value.end() || !verb->is_string() || args == value.end() || !args->is_array()) return std::nullopt;
    InstanceRequest request;
    bool known = false;
    for (auto [v, n] : kVerbs)
        if (*verb == n) {
            request.verb = v;
            known = true;
        }
    if (!known || args->size() > kMaxArgs) return std::nullopt;
    for (const auto& arg : *args) {
        if (!arg.is_string() || arg.get_ref<const std::string&>().size() > kMaxArgLength) return std::nullopt;
        request.args.push_back(arg.get<std::string>());
    }
    if (request.verb == Verb::addFromCloud && request.args.size() != 1) return std::nullopt;
    if (request.verb != Verb::activate && request.args.empty()) return std::nullopt;
    return request;
}

LaunchArguments LaunchArguments::parse(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    // A file manager may name its selection by file:// URLs: they are whole already.
    auto absolute = [&](const std::string& path) {
        if (path.starts_with("file://")) return path;
        return (cwd / path).lexically_normal().string();
    };
    LaunchArguments out;
    std::vector<std::string> urls, files;
    std::optional<std::string> folder;
    enum { none, copyLink, addFrom } mode = none;
    for (const auto& arg : args) {
        if (arg == "--autostart") {
            out.autostart = true;
            mode = none;
        } else if (arg == "--copy-link") {
            mode = copyLink;
        } else if (arg == "--add-from-cloud") {
            mode = addFrom;
        } else if (mode == copyLink && !arg.starts_with("--")) {
            files.push_back(absolute(arg));
        } else if (mode == addFrom && !folder) {
            folder = absolute(arg);
            mode = none;
        } else if (schemeIsOurs(arg)) {
            urls.push_back(arg);
        } else {
            out.error = "unknown argument: " + arg;
            return out;
        }
    }
    int kinds = !urls.empty() + !files.empty() + folder.has_value();
    if (mode == copyLink && files.empty()) out.error = "--copy-link needs at least one file";
    else if (mode == addFrom) out.error = "--add-from-cloud needs a folder";
    else if (kinds > 1) out.error = "give URLs, --copy-link or --add-from-cloud, not several";
    if (!out.error.empty()) return out;
    if (!urls.empty()) out.request = {InstanceRequest::Verb::openURLs, urls};
    else if (!files.empty()) out.request = {InstanceRequest::Verb::copyLink, files};
    else if (folder) out.request = {InstanceRequest::Verb::addFromCloud, {*folder}};
    return out;
}

}  // namespace tarvel::app
