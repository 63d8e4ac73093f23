/*
 * Holds a tool call's arguments against its schema, going by the arguments given and not by the
 * properties declared, so a missing one passes and the first bad one throws.
 */
#include "tarveldrive_mcp/ToolArguments.h"

namespace tarvel::mcp {

void checkArguments(const Json& inputSchema, const Json& args) {
    const Json& properties = inputSchema.at("properties");
    for (const auto& [name, value] : args.items()) {
        auto property = properties.find(name);
        // Names the schema doesn't declare are passed over.
        if (property == properties.end()) continue;
        const std::string type = property->at("type").get<std::string>();
        auto invalid = [&name = name](const std::string& rule) { return ToolError("Invalid argument " + name + ": " + rule); };
        if (type == "string" && !value.is_string()) throw invalid("must be text");
        if (type == "boolean" && !value.is_boolean()) throw invalid("must be true or false");
        if (type == "integer") {
            const std::int64_t minimum = property->value("minimum", std::numeric_limits<std::int64_t>::min());
            // With a minimum of 1, the values 3 and 3.0 pass; 3.5 and "3" give no number and 0 is
            // too small, so all three are refused.
            const auto number = wholeNumberArgument(args, name.c_str());
            if (!number || *number < minimum) {
                throw invalid("must be a whole number from " + std::to_string(minimum) + " to " +
                              std::to_string(std::numeric_limits<std::int64_t>::max()));
            }
        }
    }
}

}  // namespace tarvel::mcp
