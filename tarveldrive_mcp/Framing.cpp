// JSON-RPC framing and dispatch: one input line in, at most one reply line out.
#include "tarveldrive_mcp/ContentBlocks.h"
#include "tarveldrive_mcp/JsonWriter.h"
#include "tarveldrive_mcp/MCPServer.h"
#include "tarveldrive_mcp/PathResolution.h"
#include "tarveldrive_mcp/TreeWalk.h"
#include "tarveldrive_mcp/Utf8Text.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <system_error>

namespace tarvel::mcp {

namespace {

constexpr const char* kServerVersion = "1.2.1";
constexpr const char* kInstructions =
    "Files in the user's Tarvel Drive volume (a folder per cloud, decrypted locally). Paths are relative to the "
    "volume root. It behaves like a local disk: folders, moves, symlinks, permissions and times work as usual; "
    "deleted items go to the cloud's Tarvel Drive trash for 30 days. Hard links don't exist on a cloud. A folder "
    "that shouldn't upload (node_modules, .venv, build output) can be kept on this computer with keep_local.";

// As deep as the platform's JSON readers go; deeper input is refused as
// unparsable before it is parsed, copied or written back recursively.
constexpr int kMaxNesting = 512;

bool nestsTooDeep(std::string_view text) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxNesting) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

Json failedToolResult(const std::string& message) {
    return Json{{"content", Json::array({textBlock(message)})}, {"isError", true}};
}

}  // namespace

std::string describe(const std::exception& error, const std::function<std::string(const fs::path&)>& show) {
    if (auto* fsError = dynamic_cast<const fs::filesystem_error*>(&error)) {
        auto shown = [&](const fs::path& p) { return show ? show(p) : p.string(); };
        std::string text = fsError->code().message();
        if (!fsError->path1().empty()) text += ": " + shown(fsError->path1());
        if (!fsError->path2().empty()) text += " → " + shown(fsError->path2());
        return text;
    }
    return error.what();
}

Json MCPServer::errorReply(const Json& id, int code, const std::string& message) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", Json{{"code", code}, {"message", message}}}};
}

std::string MCPServer::shownPath(const fs::path& location) const {
    const std::string path = standardPath(location).string();
    const std::string rootPath = resolvedRoot().string();
    if (isContained(path, rootPath)) {
        const std::string inside = relativeInside(path, rootPath);
        return inside.empty() ? "/" : inside;
    }
    const fs::path home = standardPath(localRoot).parent_path().parent_path();
    for (const std::string& spelling : {home.string(), resolveExisting(home).string()}) {
        if (spelling.size() > 1 && isContained(path, spelling) && path != spelling) {
            return "~/" + relativeInside(path, spelling);
        }
    }
    return location.filename().string();
}

std::string MCPServer::describeForAgent(const std::exception& error) const {
    std::string text = describe(error, [this](const fs::path& p) { return shownPath(p); });
    if (dynamic_cast<const fs::filesystem_error*>(&error) != nullptr) return text;
    // Other platform texts (the trash's) may name locations: show them the same way.
    const std::string home = standardPath(localRoot).parent_path().parent_path().string();
    for (const auto& [prefix, shown] : {std::pair{resolvedRoot().string() + "/", std::string()},
                                        std::pair{home + "/", std::string("~/")}}) {
        if (prefix.size() <= 2) continue;  // a root or home of "/" names nothing to hide
        for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + shown.size())) {
            text.replace(at, prefix.size(), shown);
        }
    }
    return text;
}

namespace {

std::size_t skipSpace(std::string_view text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    return at;
}

// The end of the JSON string token that starts at `at` (its opening quote).
std::size_t stringEnd(std::string_view text, std::size_t at) {
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\') ++i;
        else if (text[i] == '"') return i + 1;
    }
    return text.size();
}

// The end of the JSON value that starts at `at`, in text known to parse.
std::size_t valueEnd(std::string_view text, std::size_t at) {
    if (at >= text.size()) return at;
    if (text[at] == '"') return stringEnd(text, at);
    if (text[at] == '{' || text[at] == '[') {
        int depth = 0;
        for (std::size_t i = at; i < text.size(); ++i) {
            if (text[i] == '"') {
                i = stringEnd(text, i) - 1;
            } else if (text[i] == '{' || text[i] == '[') {
                ++depth;
            } else if ((text[i] == '}' || text[i] == ']') && --depth == 0) {
                return i + 1;
            }
        }
        return text.size();
    }
    std::size_t i = at;
    while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && text[i] != ' ' &&
           text[i] != '\t' && text[i] != '\n' && text[i] != '\r') {
        ++i;
    }
    return i;
}

// The text of the top-level member `key` of a JSON object as it was sent (the
// last one, as the parser keeps), or nothing.
std::optional<std::string_view> memberText(std::string_view text, std::string_view key) {
    std::size_t at = skipSpace(text, 0);
    if (at >= text.size() || text[at] != '{') return std::nullopt;
    std::optional<std::string_view> found;
    at = skipSpace(text, at + 1);
    while (at < text.size() && text[at] == '"') {
        const std::size_t keyEnd = stringEnd(text, at);
        const Json name = Json::parse(text.substr(at, keyEnd - at), nullptr, false);
        at = skipSpace(text, keyEnd);
        if (at >= text.size() || text[at] != ':') break;
        const std::size_t value = skipSpace(text, at + 1);
        const std::size_t end = valueEnd(text, value);
        if (name.is_string() && name.get<std::string>() == key) found = text.substr(value, end - value);
        at = skipSpace(text, end);
        if (at < text.size() && text[at] == ',') at = skipSpace(text, at + 1);
    }
    return found;
}

// `text` with every number too large for a double replaced by null, or
// nothing when it holds none.
std::optional<std::string> withHugeNumbersNulled(std::string_view text) {
    std::string out;
    bool replaced = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            const std::size_t end = stringEnd(text, i);
            out.append(text.substr(i, end - i));
            i = end;
            continue;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t end = i + 1;
            while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.' ||
                                         text[end] == 'e' || text[end] == 'E' || text[end] == '+' || text[end] == '-')) {
                ++end;
            }
            const std::string number(text.substr(i, end - i));
            errno = 0;
            const double value = std::strtod(number.c_str(), nullptr);
            if (errno == ERANGE && std::isinf(value)) {
                out += "null";
                replaced = true;
            } else {
                out += number;
            }
            i = end;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    if (!replaced) return std::nullopt;
    return out;
}

// The versions of the protocol this server speaks, newest first.
constexpr const char* kProtocolVersions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

}  // namespace

std::string MCPServer::replyLine(const std::string& idText, const char* field, const Json& value) {
    // Built around the id's own text, so an id comes back exactly as sent.
    std::string line = "{\"jsonrpc\":\"2.0\",\"id\":" + idText + ",\"" + field + "\":";
    try {
        writeJson(line, value);
    } catch (const Json::exception&) {
        return "";
    }
    line += "}";
    return line;
}

std::variant<Request, std::string> MCPServer::parseRequest(std::string_view rawLine) const {
    const std::string line = toValidUtf8(rawLine);
    if (nestsTooDeep(line)) return encode(errorReply(nullptr, -32700, "Parse error"));
    std::string text = line;
    Json message = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    bool hugeNumber = false;
    if (message.is_discarded()) {
        // A number too large for any double: the request is still answered,
        // under its own id, as one with an invalid parameter.
        if (auto nulled = withHugeNumbersNulled(line)) {
            message = Json::parse(*nulled, nullptr, false);
            hugeNumber = !message.is_discarded();
        }
        if (!hugeNumber) return encode(errorReply(nullptr, -32700, "Parse error"));
    }
    // JSON that is no request object (a batch array, a bare value) is one
    // invalid request: it gets exactly one reply.
    if (!message.is_object()) return encode(errorReply(nullptr, -32600, "Invalid Request"));
    Request request;
    request.hasId = message.contains("id");
    if (request.hasId) {
        const Json& id = message["id"];
        request.id = id;
        auto raw = memberText(line, "id");
        // A number comes back in its own spelling ("1.0" stays "1.0"); one
        // too large for any reader to take back is no id that can be named.
        request.idText = id.is_number() && raw ? std::string(*raw) : encode(id);
    } else {
        request.idText = "null";
    }
    auto method = message.find("method");
    if (method == message.end() || !method->is_string()) {
        return replyLine(request.idText, "error", Json{{"code", -32600}, {"message", "Invalid Request"}});
    }
    request.method = method->get<std::string>();
    if (hugeNumber) {
        if (!request.hasId) return std::string();
        return replyLine(request.idText, "error",
                         Json{{"code", -32602}, {"message", "Invalid params: a number is too large"}});
    }
    auto paramsField = message.find("params");
    if (paramsField != message.end() && paramsField->is_object()) request.params = std::move(*paramsField);
    else request.params = Json::object();
    return request;
}

std::optional<std::string> MCPServer::answer(const Request& request, const std::atomic<bool>* cancel) const {
    // A request without an id is a notification: nothing is done for it but
    // what notifications themselves mean (a tool sent that way must not act).
    if (!request.hasId) return std::nullopt;
    try {
        return replyLine(request.idText, "result", dispatch(request.method, request.params, cancel));
    } catch (const RPCError& error) {
        return replyLine(request.idText, "error", Json{{"code", error.code}, {"message", toValidUtf8(error.message())}});
    } catch (const Cancelled&) {
        return std::nullopt;
    } catch (const std::exception&) {
        // Only exhaustion gets here; the request still gets its one answer.
        return replyLine(request.idText, "error", Json{{"code", -32603}, {"message", "Internal error"}});
    }
}

std::optional<std::string> MCPServer::handle(std::string_view rawLine) const {
    auto parsed = parseRequest(rawLine);
    if (auto* reply = std::get_if<std::string>(&parsed)) {
        if (reply->empty()) return std::nullopt;
        return *reply;
    }
    return answer(std::get<Request>(parsed), nullptr);
}

std::string MCPServer::encode(const Json& value) {
    try {
        std::string line;
        writeJson(line, value);
        return line;
    } catch (const Json::exception&) {
        return "";
    }
}

Json MCPServer::dispatch(const std::string& method, const Json& params, const std::atomic<bool>* cancel) const {
    if (method == "initialize") {
        // The client's version when this server speaks it, else the newest.
        std::string version = kProtocolVersions[0];
        auto asked = params.find("protocolVersion");
        if (asked != params.end() && asked->is_string()) {
            for (const char* known : kProtocolVersions) {
                if (*asked == known) version = known;
            }
        }
        return Json{{"protocolVersion", version},
                    {"capabilities", Json{{"tools", Json::object()}}},
                    {"serverInfo", Json{{"name", "tarveldrive"}, {"version", kServerVersion}}},
                    {"instructions", kInstructions}};
    }
    if (method == "ping") return Json::object();
    if (method == "tools/list") return Json{{"tools", tools()}};
    if (method == "tools/call") {
        auto name = params.find("name");
        if (name == params.end() || !name->is_string()) throw RPCError(-32602, "Missing tool name");
        auto argumentsField = params.find("arguments");
        if (argumentsField != params.end() && !argumentsField->is_object()) {
            throw RPCError(-32602, "Invalid params: arguments must be an object");
        }
        const Json arguments = argumentsField != params.end() ? *argumentsField : Json::object();
        try {
            Json result = Json::object();
            result["content"] = call(name->get<std::string>(), arguments, cancel);
            return result;
        } catch (const RPCError&) {
            throw;
        } catch (const Cancelled&) {
            throw;
        } catch (const ToolError& error) {
            return failedToolResult(error.message());
        } catch (const std::exception& error) {
            return failedToolResult(describeForAgent(error));
        } catch (...) {
            return failedToolResult("The tool failed for an unknown reason.");
        }
    }
    if (method.rfind("notifications/", 0) == 0) return Json::object();
    throw RPCError(-32601, "Method not found: " + method);
}

}  // namespace tarvel::mcp
