/*
 * Finds which mount holds a path by scanning mount table text line by line. Each line is split at
 * blanks first and its mount point unescaped afterwards, so an escaped blank can't split a field.
 * Reading the table is a separate step.
 */
#include "tarveldrive_mcp/MountInfo.h"

#include "tarveldrive_mcp/MCPServer.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace tarvel::mcp {

namespace {

// Mount points escape blanks, tabs, line feeds and backslashes as \ooo.
std::string unescape(std::string_view field) {
    auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            // \040 gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

// The views point into the caller's text and hold only while it lives.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

}  // namespace

std::string mountTypeOf(std::string_view path, std::string_view mountinfo) {
    std::string best;
    std::size_t bestLength = 0;
    bool found = false;
    std::size_t pos = 0;
    while (pos < mountinfo.size()) {
        std::size_t end = mountinfo.find('\n', pos);
        if (end == std::string_view::npos) end = mountinfo.size();
        std::vector<std::string_view> f = fields(mountinfo.substr(pos, end - pos));
        // Moves on before the checks below, so a skipped line isn't scanned again.
        pos = end + 1;
        // id parent major:minor root mount-point options [optional...] - type source super-options
        if (f.size() < 7) continue;
        // Optional fields vary in number, so the type is found from the dash, at index 6 or later.
        std::size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        if (dash + 1 >= f.size()) continue;
        std::string mountPoint = unescape(f[4]);
        if (!isContained(path, mountPoint)) continue;
        std::size_t length = mountPoint.size();
        // For /home/a, a mount at /home (5) beats one at / (1) in either order.
        if (!found || length >= bestLength) {
            found = true;
            bestLength = length;
            best = std::string(f[dash + 1]);
        }
    }
    return best;
}

std::string readMountInfo(const char* file) {
    std::ifstream in(file);
    std::ostringstream text;
    // A stream that failed to open leaves the text empty, and mountTypeOf then finds no mount.
    text << in.rdbuf();
    return text.str();
}

}  // namespace tarvel::mcp
