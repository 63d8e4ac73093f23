#include "Tarveldrive/Model/Settings/AgentCommands.h"

#include <nlohmann/json.hpp>

namespace tarvel::app {

namespace {

bool isUtf8(std::string_view text) {
    try {
        (void)nlohmann::json(std::string(text)).dump();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

}  // namespace

AgentLogo claudeLogo() { return {AgentLogo::Kind::asset, "AgentClaude", 0xD97757}; }

std::vector<AgentCommand> agentCommands(std::string_view serverPath) {
    const bool usable = isUtf8(serverPath);
    const std::string path = shellQuoted(serverPath);
    std::string description;
    if (usable) {
        // Compact, keys sorted ("command" before "name"), slashes as they are.
        description = shellQuoted(nlohmann::json{{"name", "tarveldrive"}, {"command", std::string(serverPath)}}.dump());
    }
    auto command = [&](std::string head, const std::string& tail) { return usable ? head + tail : std::string(); };
    return {
        {"claude code", claudeLogo(), command("claude mcp add --scope user tarveldrive -- ", path)},
        {"codex", {AgentLogo::Kind::asset, "AgentOpenAI", std::nullopt}, command("codex mcp add tarveldrive -- ", path)},
        {"gemini cli", {AgentLogo::Kind::asset, "AgentGemini", 0x8E75B2},
         command("gemini mcp add -s user tarveldrive ", path)},
        {"github copilot cli", {AgentLogo::Kind::asset, "AgentCopilot", std::nullopt},
         command("copilot mcp add tarveldrive -- ", path)},
        {"vs code", {AgentLogo::Kind::symbol, "code", std::nullopt}, command("code --add-mcp ", description)},
    };
}

std::string agentCommandDetail(const AgentCommand& agent) {
    if (agent.available()) return "run this once in a terminal:";
    return "unavailable: the server's path isn't valid text. move tarvel drive to a folder with a plain name.";
}

}  // namespace tarvel::app
