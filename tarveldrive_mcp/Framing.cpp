// JSON-RPC framing and dispatch: one input line in, at most one reply line out.
#include "tarveldrive_mcp/ContentBlocks.h"
#include "tarveldrive_mcp/MCPServer.h"
#include "tarveldrive_mcp/PathResolution.h"
#include "tarveldrive_mcp/Utf8Text.h"

#include <cstring>
#include <utility>
#include <system_error>

namespace tarvel::mcp {

namespace {

constexpr const char* kProtocolVersion = "2025-06-18";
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

std::optional<std::string> MCPServer::handle(std::string_view rawLine) const {
    const std::string line = toValidUtf8(rawLine);
    if (nestsTooDeep(line)) return encode(errorReply(nullptr, -32700, "Parse error"));
    Json message = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded()) return encode(errorReply(nullptr, -32700, "Parse error"));
    // JSON that is no request object (a batch array, a bare value) is one
    // invalid request: it gets exactly one reply.
    if (!message.is_object()) return encode(errorReply(nullptr, -32600, "Invalid Request"));
    const bool hasID = message.contains("id");
    const Json id = hasID ? message["id"] : Json(nullptr);
    auto method = message.find("method");
    if (method == message.end() || !method->is_string()) {
        return encode(errorReply(id, -32600, "Invalid Request"));
    }
    auto paramsField = message.find("params");
    const Json params = (paramsField != message.end() && paramsField->is_object()) ? *paramsField : Json::object();

    Json reply;
    try {
        Json result = dispatch(method->get<std::string>(), params);
        reply = Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
    } catch (const RPCError& error) {
        reply = errorReply(id, error.code, toValidUtf8(error.what()));
    } catch (const std::exception&) {
        // Only exhaustion gets here; the request still gets its one answer.
        reply = errorReply(id, -32603, "Internal error");
    }
    if (!hasID) return std::nullopt;
    return encode(reply);
}

std::string MCPServer::encode(const Json& value) {
    try {
        return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const Json::exception&) {
        return "";
    }
}

Json MCPServer::dispatch(const std::string& method, const Json& params) const {
    if (method == "initialize") {
        return Json{{"protocolVersion", kProtocolVersion},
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
            return Json{{"content", call(name->get<std::string>(), arguments)}};
        } catch (const RPCError&) {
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
