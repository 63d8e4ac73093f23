// The tool runner and the four tools that only look: list, read, search, info.
#include "tarveldrive_mcp/ContentBlocks.h"
#include "tarveldrive_mcp/IsoTime.h"
#include "tarveldrive_mcp/MimeTypes.h"
#include "tarveldrive_mcp/PathResolution.h"
#include "tarveldrive_mcp/PosixError.h"
#include "tarveldrive_mcp/ToolArguments.h"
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

bool isHidden(const fs::path& location) { return location.filename().string().rfind('.', 0) == 0; }

// The listing record of one item, described itself (a link is not followed).
Json listingEntry(const fs::path& location) {
    // Shown names are repaired exactly as path resolution expects them back.
    Json record{{"name", toValidUtf8(location.filename().string())}, {"isFolder", false}, {"size", 0}};
    struct stat st;
    if (::lstat(location.c_str(), &st) != 0) return record;
    const bool folder = S_ISDIR(st.st_mode);
    record["isFolder"] = folder;
    record["size"] = folder ? 0 : static_cast<std::int64_t>(st.st_size);
    if (std::string modified = isoFormat(st.st_mtim); !modified.empty()) record["modified"] = modified;
    return record;
}

const char* specialKind(mode_t mode) {
    if (S_ISFIFO(mode)) return "named pipe";
    if (S_ISSOCK(mode)) return "socket";
    return "device";
}

// Opens a regular file for reading. Anything else is refused before it is
// opened (a named pipe would block the one request loop in open(); a device
// may act on being opened); the open itself doesn't block either, and the
// descriptor must still be a regular file, in case the name was swapped.
int openRegularFile(const fs::path& location, const std::string& toolPath) {
    auto refuse = [&](mode_t mode) {
        return ToolError(toolPath + " is a " + specialKind(mode) + ", not a file; only files can be read");
    };
    struct stat st;
    if (::stat(location.c_str(), &st) != 0) throwErrno("open", location);
    if (S_ISDIR(st.st_mode)) throwErrno("open", location, EISDIR);
    if (!S_ISREG(st.st_mode)) throw refuse(st.st_mode);
    const int fd = ::open(location.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throwErrno("open", location);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const mode_t mode = st.st_mode;
        ::close(fd);
        if (S_ISDIR(mode)) throwErrno("open", location, EISDIR);
        throw refuse(mode);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Reads up to `count` bytes from `start` of an open file.
std::string readRange(int fd, const fs::path& location, std::int64_t start, std::int64_t count) {
    if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) throwErrno("seek", location);
    std::string data(static_cast<std::size_t>(count), '\0');
    std::size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno("read", location);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    data.resize(got);
    return data;
}

}  // namespace

Json MCPServer::call(const std::string& name, const Json& arguments) const {
    requireMounted();
    const Json& catalogue = tools();
    auto descriptor = std::find_if(catalogue.begin(), catalogue.end(), [&](const Json& tool) { return tool["name"] == name; });
    if (descriptor == catalogue.end()) throw RPCError(-32602, "Unknown tool: " + name);
    checkArguments(descriptor->at("inputSchema"), arguments);
    const std::string path = pathArgument(arguments);
    if (name == "list") return list(arguments);
    if (name == "read") return read(arguments);
    if (name == "search") return search(arguments);
    if (name == "save") return save(arguments);
    if (name == "info") return info(arguments);
    if (name == "mkdir") return mkdir(arguments);
    if (name == "move") return move(arguments);
    if (name == "delete") return del(arguments);
    if (name == "link") return link(arguments);
    if (name == "chmod") return chmod(arguments);
    if (name == "touch") return touch(arguments);
    if (name == "keep_local") return Json::array({textBlock(keep(path, nullptr))});
    if (name == "unkeep_local") return Json::array({textBlock(unkeep(path))});
    throw RPCError(-32602, "Unknown tool: " + name);
}

Json MCPServer::list(const Json& args) const {
    const std::string path = pathArgument(args);
    const fs::path folder = resolve(path);
    struct Item {
        std::string key;
        fs::path location;
    };
    std::vector<Item> items;
    for (const auto& child : fs::directory_iterator(folder)) {
        if (isHidden(child.path())) continue;
        items.push_back({nfc(child.path().filename().string()), child.path()});
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
    Json entries = Json::array();
    for (const Item& item : items) entries.push_back(listingEntry(item.location));
    return Json::array({jsonText(Json{{"path", path}, {"entries", entries}})});
}

Json MCPServer::read(const Json& args) const {
    const std::string path = pathArgument(args);
    const fs::path location = resolve(path);
    const std::int64_t start = wholeNumberArgument(args, "offset").value_or(0);
    const std::int64_t count = std::min(wholeNumberArgument(args, "length").value_or(kReadCap), kReadCap);

    const int fd = openRegularFile(location, path);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    const std::int64_t size = ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
    std::string data = start < size ? readRange(fd, location, start, count) : std::string();
    const bool binary = data.find('\0') != std::string::npos || !isValidUtf8(data);
    // Escaping can make text up to six times longer on the wire: cut it so the
    // reply stays within what clients take, and let the note say where to go on.
    if (!binary) data.resize(textFittingReply(data, kReplyTextBudget));
    const std::int64_t end = start + static_cast<std::int64_t>(data.size());

    std::string note;
    if (end < size) {
        note = "\n[tarveldrive: bytes " + std::to_string(start) + "-" + std::to_string(end) + " of " +
               std::to_string(size) + "; read more with offset]";
    }
    if (!binary) return Json::array({textBlock(data + note)});

    const std::string mime = mimeTypeForExtension(location);
    if (mime.rfind("image/", 0) == 0 && note.empty()) return Json::array({imageBlock(data, mime)});
    Json blocks = Json::array({resourceBlock(relPathOf(location, path), mime, data)});
    if (!note.empty()) blocks.push_back(textBlock(note));
    return blocks;
}

Json MCPServer::search(const Json& args) const {
    const auto query = textArgument(args, "query");
    if (!query || query->empty()) throw ToolError("query is required");
    const std::int64_t limit = std::max<std::int64_t>(wholeNumberArgument(args, "limit").value_or(50), 1);
    const std::string path = pathArgument(args);
    const fs::path folder = resolve(path);

    Json results = Json::array();
    // What the results take on the wire so far: a huge limit over a huge drive
    // stops where the reply would grow past what clients take.
    std::size_t replyBytes = 0;
    // Depth first, a folder before its contents, each folder in the order the
    // file system gives it; links are reported, never entered.
    // A folder that can't be walked fails as it does for list.
    std::vector<fs::directory_iterator> stack;
    stack.emplace_back(folder);
    std::error_code ec;
    while (!stack.empty()) {
        fs::directory_iterator& it = stack.back();
        if (it == fs::directory_iterator()) {
            stack.pop_back();
            continue;
        }
        const fs::path item = it->path();
        it.increment(ec);
        if (ec) it = fs::directory_iterator();  // an unreadable rest of a folder is passed over
        if (isHidden(item)) continue;
        if (static_cast<std::int64_t>(results.size()) >= limit) break;
        if (containsIgnoringCase(item.filename().string(), *query)) {
            // The path names the item itself: a link found here is reported as
            // the link, so a later tool call on this path acts on the link too.
            Json result = listingEntry(item);
            const std::string parent = item.parent_path().string();
            const std::string below =
                isContained(parent, folder.string()) ? relativeInside(parent, folder.string()) : "";
            const std::string parentPath = relPathOf(item.parent_path(), path + "/" + below);
            const std::string name = item.filename().string();
            result["path"] = toValidUtf8(parentPath.empty() ? name : parentPath + "/" + name);
            // The record is pretty-printed into the text (nested deeper: room for the
            // indent), then that text is escaped again on the wire.
            const std::size_t bytes =
                escapedLength(result.dump(2, ' ', false, Json::error_handler_t::replace)) + 64;
            if (replyBytes + bytes > kReplyTextBudget) break;
            replyBytes += bytes;
            results.push_back(std::move(result));
        }
        struct stat st;
        if (::lstat(item.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            std::error_code open;
            fs::directory_iterator inside(item, open);
            if (!open) stack.push_back(std::move(inside));
        }
    }
    return Json::array({jsonText(Json{{"query", *query}, {"results", results}})});
}

Json MCPServer::info(const Json& args) const {
    const std::string path = pathArgument(args);
    const fs::path location = resolveEntry(path);
    struct stat st;
    if (::lstat(location.c_str(), &st) != 0) throwErrno("lstat", location);
    const char* kind = S_ISLNK(st.st_mode) ? "link" : S_ISDIR(st.st_mode) ? "folder" : "file";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 0777));
    Json record{{"path", path},
                {"kind", kind},
                {"size", static_cast<std::int64_t>(st.st_size)},
                {"mode", mode}};
    if (std::string modified = isoFormat(st.st_mtim); !modified.empty()) record["modified"] = modified;
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(location, ec);
        if (ec) throw fs::filesystem_error("readlink", location, ec);
        record["target"] = toValidUtf8(target.string());
    }
    if (kept(location)) record["local"] = true;
    return Json::array({jsonText(record)});
}

}  // namespace tarvel::mcp
