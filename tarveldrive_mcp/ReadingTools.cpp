// The tool runner and the four tools that only look: list, read, search, info.
#include "tarveldrive_mcp/ContentBlocks.h"
#include "tarveldrive_mcp/IsoTime.h"
#include "tarveldrive_mcp/JsonWriter.h"
#include "tarveldrive_mcp/MimeTypes.h"
#include "tarveldrive_mcp/PathResolution.h"
#include "tarveldrive_mcp/PosixError.h"
#include "tarveldrive_mcp/ToolArguments.h"
#include "tarveldrive_mcp/TreeWalk.h"
#include "tarveldrive_mcp/Utf8Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tarvel::mcp {

namespace {

constexpr std::int64_t kReadCap = 4 * 1024 * 1024;
// Folders named in a search's reply as unreadable; more are only counted.
constexpr std::size_t kUnreadableNamed = 20;

bool isHidden(const std::string& name) { return !name.empty() && name.front() == '.'; }

const char* specialKind(mode_t mode) {
    if (S_ISFIFO(mode)) return "named pipe";
    if (S_ISSOCK(mode)) return "socket";
    return "device";
}

// Opens the regular file a location holds, for reading. Anything else is
// refused before it is opened (a named pipe would block in open(); a device
// may act on being opened); the very item that was checked is opened.
Descriptor openRegularFile(const Location& location, const std::string& toolPath) {
    if (!location.exists()) throwErrno("open", location.path(), ENOENT);
    const mode_t mode = location.entry.st_mode;
    if (S_ISDIR(mode)) throwErrno("open", location.path(), EISDIR);
    if (!S_ISREG(mode)) {
        throw ToolError(toolPath + " is a " + specialKind(mode) + ", not a file; only files can be read");
    }
    return reopen(location.item.get(), O_NONBLOCK | O_NOCTTY);
}

// Reads up to `count` bytes from `start` of an open file.
std::string readRange(int fd, const std::string& shown, std::int64_t start, std::int64_t count) {
    std::string data(static_cast<std::size_t>(count), '\0');
    std::size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = ::pread(fd, data.data() + got, data.size() - got, static_cast<off_t>(start + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno("read", shown);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    data.resize(got);
    return data;
}

// The length of `data` without a character cut short at its end, when that
// cut is all that keeps it from being text; nothing otherwise.
std::optional<std::size_t> textBeforeACutCharacter(std::string_view data) {
    // A UTF-8 character is at most four bytes: a cut one leaves up to three.
    for (std::size_t drop = 1; drop <= 3 && drop <= data.size(); ++drop) {
        const auto lead = static_cast<unsigned char>(data[data.size() - drop]);
        if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t needs = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (needs <= drop) return std::nullopt;
        const std::string_view kept = data.substr(0, data.size() - drop);
        if (isValidUtf8(kept)) return kept.size();
        return std::nullopt;
    }
    return std::nullopt;
}

// A record whose last field is a list of entries, as JSON text: the other
// fields as usual, keys sorted, and the list on a line of its own with the
// compact entries side by side. A line break between entries would cost two
// bytes each once escaped on the wire, a fiftieth of a large folder's reply.
std::string recordWithEntries(const Json& fields, const char* listKey, const std::vector<std::string>& lines) {
    Json all = fields;
    all[listKey] = Json::array();
    std::string text = all.dump(2, ' ', false, Json::error_handler_t::replace);
    const std::string marker = "\"" + std::string(listKey) + "\": []";
    std::string list;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        list += i == 0 ? "\n" : ",";
        list += lines[i];
    }
    if (!lines.empty()) list += "\n";
    text.insert(text.find(marker) + marker.size() - 1, list);
    return text;
}

// One entry's line, and what it takes in a reply once escaped again on the wire.
std::string entryLine(const Json& entry, std::size_t& cost) {
    std::string line;
    writeJson(line, entry);
    cost = escapedLength(line) + 8;
    return line;
}

// The line of an entry that is no link, written straight from its attributes:
// the same text as entryLine of entryOf, without building the record (a folder
// of 10,000 would build 10,000 of them).
std::string plainEntryLine(const std::string& name, const struct stat& st, std::size_t& cost) {
    const bool isFolder = S_ISDIR(st.st_mode);
    std::string line = isFolder ? "{\"isFolder\":true," : "{\"isFolder\":false,";
    if (std::string modified = isoFormat(st.st_mtim); !modified.empty()) {
        line += "\"modified\":\"";
        line += modified;
        line += "\",";
    }
    line += "\"name\":";
    writeJsonString(line, name);
    line += ",\"size\":";
    line += std::to_string(isFolder ? 0 : static_cast<std::int64_t>(st.st_size));
    line += '}';
    cost = escapedLength(line) + 8;
    return line;
}

}  // namespace

Json MCPServer::entryOf(int folder, const std::string& name, const struct stat& st) const {
    // Shown names are repaired exactly as path resolution expects them back.
    Json record{{"name", toValidUtf8(name)}, {"isFolder", false}, {"size", 0}};
    const struct stat* described = &st;
    struct stat copy;
    if (S_ISLNK(st.st_mode)) {
        if (auto local = keptAt(folder, name)) {
            // A kept folder is a folder to whoever uses it: its files are
            // on this computer.
            copy = local->st;
            described = &copy;
            record["local"] = true;
        }
    }
    const bool isFolder = S_ISDIR(described->st_mode);
    record["isFolder"] = isFolder;
    record["size"] = isFolder ? 0 : static_cast<std::int64_t>(described->st_size);
    if (std::string modified = isoFormat(described->st_mtim); !modified.empty()) record["modified"] = modified;
    return record;
}

Json MCPServer::call(const std::string& name, const Json& arguments, const std::atomic<bool>* cancel) const {
    requireMounted();
    const Json& catalogue = tools();
    auto descriptor = std::find_if(catalogue.begin(), catalogue.end(), [&](const Json& tool) { return tool["name"] == name; });
    if (descriptor == catalogue.end()) throw RPCError(-32602, "Unknown tool: " + Json(name).dump(-1, ' ', false, Json::error_handler_t::replace));
    checkArguments(descriptor->at("inputSchema"), arguments);
    const std::string path = pathArgument(arguments);
    if (name == "list") return list(arguments);
    if (name == "read") return read(arguments);
    if (name == "search") return search(arguments, cancel);
    if (name == "save") return save(arguments);
    if (name == "info") return info(arguments);
    if (name == "mkdir") return mkdir(arguments);
    if (name == "move") return move(arguments, cancel);
    if (name == "delete") return del(arguments);
    if (name == "link") return link(arguments);
    if (name == "chmod") return chmod(arguments);
    if (name == "touch") return touch(arguments);
    if (name == "keep_local") return Json::array({textBlock(keep(path, nullptr, cancel))});
    if (name == "unkeep_local") return Json::array({textBlock(unkeep(path, cancel))});
    throw RPCError(-32602, "Unknown tool: " + Json(name).dump(-1, ' ', false, Json::error_handler_t::replace));
}

Json MCPServer::list(const Json& args) const {
    const std::string path = pathArgument(args);
    const std::int64_t offset = wholeNumberArgument(args, "offset").value_or(0);
    const Location location = locate(path);
    if (!location.exists()) throwErrno("open", location.path(), ENOENT);
    if (!location.isFolder()) throwErrno("open", location.path(), ENOTDIR);
    struct Item {
        std::string key;
        std::string name;
    };
    std::vector<Item> items;
    for (std::string& name : namesIn(location.item.get())) {
        if (isHidden(name)) continue;
        items.push_back({nfc(name), std::move(name)});
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.key < b.key; });

    const std::size_t total = items.size();
    const std::size_t first = static_cast<std::size_t>(std::min<std::int64_t>(offset, static_cast<std::int64_t>(total)));
    std::vector<std::string> entries;
    std::size_t replyBytes = 0;
    std::size_t next = first;
    for (; next < total; ++next) {
        struct stat st {};
        std::size_t cost = 0;
        std::string line;
        if (::fstatat(location.item.get(), items[next].name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            line = entryLine(Json{{"name", toValidUtf8(items[next].name)}, {"isFolder", false}, {"size", 0}}, cost);
        } else if (S_ISLNK(st.st_mode)) {
            line = entryLine(entryOf(location.item.get(), items[next].name, st), cost);
        } else {
            line = plainEntryLine(items[next].name, st, cost);
        }
        if (replyBytes + cost > kReplyTextBudget) break;
        replyBytes += cost;
        entries.push_back(std::move(line));
    }
    Json fields{{"path", path}};
    if (first > 0 || next < total) fields["total"] = total;
    if (next < total) {
        fields["more"] = "entries " + std::to_string(first) + "-" + std::to_string(next) + " of " +
                         std::to_string(total) + "; list more with offset " + std::to_string(next);
    }
    return Json::array({textBlock(recordWithEntries(fields, "entries", entries))});
}

Json MCPServer::read(const Json& args) const {
    const std::string path = pathArgument(args);
    const Location location = locate(path);
    const std::int64_t start = wholeNumberArgument(args, "offset").value_or(0);
    const std::int64_t count = std::min(wholeNumberArgument(args, "length").value_or(kReadCap), kReadCap);

    const Descriptor fd = openRegularFile(location, path);
    struct stat st;
    const std::int64_t size = ::fstat(fd.get(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
    std::string data = start < size ? readRange(fd.get(), path, start, count) : std::string();
    bool binary = data.find('\0') != std::string::npos || !isValidUtf8(data);
    // A cut that falls inside a character leaves text that ends early, not
    // binary: it ends at the last whole character and the note goes on from there.
    if (binary && data.find('\0') == std::string::npos && start + static_cast<std::int64_t>(data.size()) < size) {
        if (auto whole = textBeforeACutCharacter(data); whole && *whole > 0) {
            data.resize(*whole);
            binary = false;
        }
    }
    // Escaping can make text up to six times longer on the wire: cut it so the
    // reply stays within what clients take, and let the note say where to go on.
    if (!binary) data.resize(textFittingReply(data, kReplyTextBudget));
    const std::int64_t end = start + static_cast<std::int64_t>(data.size());

    std::string note;
    if (end < size) {
        note = "\n[tarveldrive: bytes " + std::to_string(start) + "-" + std::to_string(end) + " of " +
               std::to_string(size) + "; read more with offset]";
    }
    if (!binary) {
        data += note;
        // Moved, not copied, into the reply (an initializer list copies).
        Json blocks = Json::array();
        blocks.push_back(textBlock(std::move(data)));
        return blocks;
    }

    const std::string mime = mimeTypeForExtension(location.name);
    if (mime.rfind("image/", 0) == 0 && note.empty()) return Json::array({imageBlock(data, mime)});
    Json blocks = Json::array({resourceBlock(relPathOf(location, path), mime, data)});
    if (!note.empty()) blocks.push_back(textBlock(note));
    return blocks;
}

Json MCPServer::search(const Json& args, const std::atomic<bool>* cancel) const {
    const auto query = textArgument(args, "query");
    if (!query || query->empty()) throw ToolError("query is required");
    const std::int64_t limit = std::max<std::int64_t>(wholeNumberArgument(args, "limit").value_or(50), 1);
    const std::string path = pathArgument(args);
    const Location location = locate(path);
    // A folder that can't be walked fails as it does for list.
    if (!location.exists()) throwErrno("open", location.path(), ENOENT);
    if (!location.isFolder()) throwErrno("open", location.path(), ENOTDIR);
    const std::string base = relPathOf(location, path);
    const std::string prefix = base.empty() ? "" : base + "/";
    const FoldedQuery folded(*query);

    std::vector<std::string> results;
    std::string cut;
    std::vector<std::string> unreadable;
    std::size_t unreadableCount = 0;
    // What the results take on the wire so far: a huge limit over a huge drive
    // stops where the reply would grow past what clients take.
    std::size_t replyBytes = 0;
    struct Stop {};
    TreeWalk walk(location.item.duplicate());
    try {
        walk.run(
            [&](const TreeWalk::Item& item) {
                if (isHidden(item.name)) return false;
                if (folded.foundIn(item.name)) {
                    if (static_cast<std::int64_t>(results.size()) >= limit) {
                        cut = "Stopped at the limit of " + std::to_string(limit) +
                              " results; there are more: pass a higher limit or search a smaller folder.";
                        throw Stop{};
                    }
                    // The path names the item itself: a link found here is
                    // reported as the link, so a later tool call acts on it too.
                    Json result = entryOf(item.folder, item.name, item.st);
                    result["path"] = toValidUtf8(prefix + walk.relativePath(item.name));
                    std::size_t cost = 0;
                    std::string line = entryLine(result, cost);
                    if (replyBytes + cost > kReplyTextBudget) {
                        cut = "Stopped at " + std::to_string(results.size()) +
                              " results, as many as one reply holds; there are more: search a smaller folder or "
                              "use a longer query.";
                        throw Stop{};
                    }
                    replyBytes += cost;
                    results.push_back(std::move(line));
                }
                return true;
            },
            {},
            [&](const std::string& relative, int) {
                if (++unreadableCount <= kUnreadableNamed) unreadable.push_back(toValidUtf8(prefix + relative));
            },
            cancel);
    } catch (const Stop&) {
    }
    Json fields{{"query", *query}};
    if (!cut.empty()) fields["more"] = cut;
    if (unreadableCount > 0) {
        fields["unreadable"] = unreadable;
        if (unreadableCount > unreadable.size()) {
            fields["unreadableMore"] = std::to_string(unreadableCount - unreadable.size()) + " more folders couldn't be read";
        }
    }
    return Json::array({textBlock(recordWithEntries(fields, "results", results))});
}

Json MCPServer::info(const Json& args) const {
    const std::string path = pathArgument(args);
    const Location location = locateEntry(path);
    if (!location.present) throwErrno("lstat", location.path(), ENOENT);
    const struct stat& st = location.entry;
    const char* kind = S_ISLNK(st.st_mode) ? "link" : S_ISDIR(st.st_mode) ? "folder" : "file";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 0777));
    Json record{{"path", path},
                {"kind", kind},
                {"size", static_cast<std::int64_t>(st.st_size)},
                {"mode", mode}};
    if (std::string modified = isoFormat(st.st_mtim); !modified.empty()) record["modified"] = modified;
    if (S_ISLNK(st.st_mode)) {
        const std::string target = linkText(location.item.get());
        if (keptAt(location.folder.get(), location.name)) {
            // Where this computer keeps it, shown as every reply shows places.
            record["target"] = toValidUtf8(shownPath(target));
            record["local"] = true;
        } else {
            record["target"] = toValidUtf8(target);
        }
    }
    return Json::array({jsonText(record)});
}

}  // namespace tarvel::mcp
