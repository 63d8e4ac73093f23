/*
 * Builds the plain-text note that explains a drive's cloud folder and uploads it when the root
 * folder has none. The wording that differs by provider comes from a small set of phrases, which
 * text() sets into shared lines and joins with newlines. writeIfMissing() takes the root folder's
 * id from the account row, looks through the direct children for an earlier note and only then
 * builds and uploads one. Nothing is kept between calls, so the account row and the folder's
 * listing alone decide whether a note is written.
 */
#include "CloudStack/Readme.h"

#include <map>
#include <vector>

namespace tarvel::Readme {

namespace {

// The phrases that differ by provider. The pointers refer to string literals, which last as long
// as the program, so a copy stays valid. trashSentence starts in mid-sentence and ends with its
// own full stop, because text() puts it right after "it stays 30 days, ".
struct Wording {
    const char* service;
    const char* trash;
    const char* key;
    const char* trashSentence;
    const char* encryption;
};

Wording wordingFor(CloudProvider provider) {
    static constexpr const char* kTdenc =
        "names ending in .tdenc: files and folders encrypted on your computer before upload. only tarvel drive with "
        "your key opens them.";
    switch (provider) {
        case CloudProvider::google:
            return {"google drive", ".td-trash", ".td-meta", "then they move to google drive's own trash.",
                    "files and folders with scrambled names: encrypted on your computer before upload. only tarvel "
                    "drive with your key opens them."};
        case CloudProvider::dropbox:
            return {"dropbox", ".td-trash", ".td-meta",
                    "then dropbox deletes them (you can still restore them from dropbox's deleted files for a while).",
                    kTdenc};
        case CloudProvider::sftp:
            return {"this server", "Tarvel Drive Trash", "Tarvel Drive Key", "then they're deleted from the server.",
                    kTdenc};
    }
    // Reached only for a value outside the enumerators above. The sftp case returns, so this calls
    // itself once and no deeper.
    return wordingFor(CloudProvider::sftp);
}

}  // namespace

std::string text(CloudProvider provider, const std::string& folder) {
    const Wording w = wordingFor(provider);
    // Its length also sets the underline: 12 characters give 12 equals signs.
    const std::string title = "tarvel drive";
    std::vector<std::string> lines = {
        title,
        std::string(title.size(), '='),
        "",
        std::string("this folder is your tarvel drive on ") + w.service +
            ". on your computer it's the folder ~/Tarvel Drive/" + folder,
        "(also in the file manager's sidebar). your files stay here; tarvel drive streams them to your computer when "
        "you open them,",
        "so they take no space on your disk.",
        "",
        "what's in here",
        "",
        "- your files and folders: everything you put in tarvel drive, on any of your computers.",
        std::string("- ") + w.trash + ": what you deleted in tarvel drive. it stays 30 days, " + w.trashSentence +
            " to get something back, move it out of " + w.trash + ".",
        std::string("- ") + w.key +
            ": your encryption key, locked with your passphrase (only there if you turned encryption on). don't move,",
        "  rename or delete it: without it, your encrypted files can't be opened.",
        std::string("- ") + w.encryption,
    };
    if (provider != CloudProvider::google)
        lines.push_back("- names ending in .tdlink: symlinks (shortcuts) made on a computer. the file holds the path it "
                        "points to.");
    lines.push_back("- \"name (conflict from <computer> <date>)\": two computers changed the same file at once. both "
                    "versions are kept; keep the one you want.");
    if (provider == CloudProvider::sftp)
        lines.push_back("- hidden names ending in .tarveldrive-upload: uploads still under way. one left from an upload "
                        "that never finished is removed after a week.");
    lines.insert(lines.end(),
                 {"",
                  "you can rename, move and share files here as usual; your computers pick up the changes. this note "
                  "doesn't show in",
                  "tarvel drive on your computer.", "",
                  std::string("help: ") + helpSite + " \u00B7 " + helpMail, ""});
    std::string out;
    // The newline goes before each line but the first, and the last entry is empty, so the note
    // ends in one newline: "a", "b", "" gives "a\nb\n".
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

void writeIfMissing(AccountDrive& drive, const MetadataStore& store, CloudProvider provider, const std::string& folder,
                    std::stop_token stop) {
    const std::optional<Account> row = store.account();
    if (!row) return;
    for (const DriveFile& f : drive.listAll(row->rootId, stop)) {
        if (f.name == name) return;
        // A note the user renamed is still known by its property. A property without a value isn't
        // equal to "1" and doesn't count.
        if (f.appProperties) {
            auto it = f.appProperties->find("tdReadme");
            if (it != f.appProperties->end() && it->second == "1") return;
        }
    }
    DriveMetadata metadata;
    metadata.name = name;
    metadata.mimeType = mime;
    metadata.parents = std::vector<std::string>{row->rootId};
    metadata.appProperties = std::map<std::string, std::optional<std::string>>{{"tdReadme", "1"}};
    drive.upload(text(provider, folder), metadata, mime, std::nullopt, stop);
}

}  // namespace tarvel::Readme
