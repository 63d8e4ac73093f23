// The one-line terminal commands that connect the command-line and editor agents to
// the MCP server, around the server program's path. The path is quoted for a POSIX
// shell ('…' with every ' written '\''), so the shell hands the exact path over as one
// argument whatever it holds. A path that is not UTF-8 cannot be shown or pasted
// faithfully: its commands are left empty and the rows say they are unavailable.
// Pure functions; any thread.
#pragma once

#include "Tarveldrive/Model/Texts/ShellQuote.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::app {

struct AgentLogo {
    enum class Kind { asset, symbol };
    Kind kind = Kind::asset;
    std::string name;
    // sRGB tint of an asset; none: the theme's heading text colour.
    std::optional<uint32_t> tint;
    friend bool operator==(const AgentLogo&, const AgentLogo&) = default;
};

struct AgentCommand {
    std::string title;
    AgentLogo logo;
    // Empty when the server path cannot be written as text.
    std::string command;
    bool available() const { return !command.empty(); }
};

// The logo the Claude rows share.
AgentLogo claudeLogo();

// The five commands for a server at `serverPath`, in the pane's order.
std::vector<AgentCommand> agentCommands(std::string_view serverPath);

// The detail a row shows: how to use its command, or why there is none.
std::string agentCommandDetail(const AgentCommand& agent);

}  // namespace tarvel::app
