/*
 * Turns the text of a mountinfo table into entries and answers questions about them. The usual
 * path is readMountInfo for the text, parseMountTable to cut it into lines for parseMountLine,
 * then entryAt or listsMount to search the result. Entries hold their own strings, so the text may
 * go away once it is parsed. No table is cached here, so a caller that wants the present state
 * must read and parse again.
 */
#include "Tarveldrive/Desktop/Mount/MountTable.h"

#include <charconv>
#include <fstream>
#include <sys/statvfs.h>

namespace tarvel::app {

namespace {

constexpr std::size_t kMaxTableBytes = 16u << 20;

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// Fields are separated by single blanks; the kernel escapes any blank inside one.
std::vector<std::string_view> fields(std::string_view line) {
    // The views point into `line`, so its text must outlive them. A run of blanks yields no empty
    // field.
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Succeeds only when the whole text is one number in range: "12x" stops from_chars early, and a
// value too big for T sets an error. `out` may already be written when this returns false.
template <typename T>
bool number(std::string_view text, T& out) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::string unescapeMountField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            // Three octal digits make one byte: "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank. The
            // mask keeps values above 255 within a byte. Skipping three here plus the loop's own
            // step passes all four characters.
            const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            out.push_back(static_cast<char>(value & 0xff));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

std::optional<MountEntry> parseMountLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto f = fields(line);
    // Six fixed fields, any optional ones, the separator, then three more.
    if (f.size() < 10) return std::nullopt;
    // The number of optional fields varies, so the type can't be read at a fixed index. With none
    // the dash is field 6 and the type field 7; a single "shared:1" moves them to 7 and 8.
    std::size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    // Also catches a line without a separator, where `dash` has run up to f.size().
    if (dash + 3 >= f.size()) return std::nullopt;
    MountEntry e;
    if (!number(f[0], e.id) || !number(f[1], e.parent)) return std::nullopt;
    const auto colon = f[2].find(':');
    if (colon == std::string_view::npos || !number(f[2].substr(0, colon), e.major) ||
        !number(f[2].substr(colon + 1), e.minor))
        return std::nullopt;
    e.root = unescapeMountField(f[3]);
    e.mountPoint = unescapeMountField(f[4]);
    e.options = std::string(f[5]);
    e.type = unescapeMountField(f[dash + 1]);
    e.source = unescapeMountField(f[dash + 2]);
    e.superOptions = std::string(f[dash + 3]);
    return e;
}

std::vector<MountEntry> parseMountTable(std::string_view text) {
    std::vector<MountEntry> table;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        if (auto e = parseMountLine(text.substr(pos, end - pos))) table.push_back(std::move(*e));
        pos = end + 1;
    }
    return table;
}

std::optional<MountEntry> entryAt(const std::vector<MountEntry>& table, const std::filesystem::path& mountPoint) {
    const std::string wanted = withoutTrailingSlash(mountPoint.string());
    // Each later match replaces the earlier one, so the search must run to the end of the table.
    // Paths are compared as text, with no symbolic links resolved.
    std::optional<MountEntry> top;
    for (const auto& e : table)
        if (e.mountPoint == wanted) top = e;
    return top;
}

bool listsMount(const std::vector<MountEntry>& table, std::uint64_t id) {
    for (const auto& e : table)
        if (e.id == id) return true;
    return false;
}

MountControl::Flags mountFlagsOf(std::string_view options) {
    struct Known {
        std::string_view name;
        unsigned long flag;
    };
    static constexpr Known known[] = {
        {"ro", ST_RDONLY},       {"nosuid", ST_NOSUID},     {"nodev", ST_NODEV},
        {"noexec", ST_NOEXEC},   {"sync", ST_SYNCHRONOUS},  {"mand", ST_MANDLOCK},
        {"noatime", ST_NOATIME}, {"nodiratime", ST_NODIRATIME}, {"relatime", ST_RELATIME},
    };
    MountControl::Flags flags = 0;
    std::size_t pos = 0;
    // For "rw,nosuid" the words end at 2 and 9; `pos` then becomes 10, past the size of 9, and the
    // loop stops. An empty word, as after a trailing comma, matches no name, and unknown words
    // such as "rw" add no flag.
    while (pos <= options.size()) {
        std::size_t end = options.find(',', pos);
        if (end == std::string_view::npos) end = options.size();
        const std::string_view word = options.substr(pos, end - pos);
        for (const auto& k : known)
            if (word == k.name) flags |= static_cast<MountControl::Flags>(k.flag);
        pos = end + 1;
    }
    return flags;
}

std::string readMountInfo(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Empty text parses to an empty table, so to callers an unreadable file looks like one that
    // lists no mounts.
    if (!in) return {};
    std::string text;
    char buffer[65536];
    // The last, short read sets the stream's fail state but still delivers bytes, so the loop goes
    // by gcount and appends before it tests the stream.
    while (text.size() < kMaxTableBytes && in.read(buffer, sizeof buffer).gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (!in) break;
    }
    if (text.size() > kMaxTableBytes) text.resize(kMaxTableBytes);
    return text;
}

}  // namespace tarvel::app
