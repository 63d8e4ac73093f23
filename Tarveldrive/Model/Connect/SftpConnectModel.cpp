#include "Tarveldrive/Model/Connect/SftpConnectModel.h"

#include "Platform/HttpSession.h"
#include "Platform/UnicodeText.h"
#include "SFTP/SFTPError.h"
#include "SFTP/SFTPIdentity.h"
#include "Tarveldrive/Model/Connect/HostKeyText.h"
#include "Tarveldrive/Model/Onboarding/ReadableError.h"
#include "Tarveldrive/Model/Runtime/AppLog.h"

#include "Tarveldrive/Model/Texts/PlatformTexts.h"

#include <charconv>
#include <fstream>
#include <system_error>

namespace tarvel::app {

namespace {

// The heading is shown as Markdown (for its command in backticks): a server name is
// the user's text, so its marks are shown as typed, never taken as formatting.
std::string markdownLiteral(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string_view("\\`*_[]<>#!~|").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

std::shared_ptr<SftpConnectModel> SftpConnectModel::make(SftpSheetCloud cloud, std::shared_ptr<SftpConnectPorts> ports) {
    return std::shared_ptr<SftpConnectModel>(new SftpConnectModel(std::move(cloud), std::move(ports)));
}

SftpConnectModel::SftpConnectModel(SftpSheetCloud cloud, std::shared_ptr<SftpConnectPorts> ports)
    : cloud_(std::move(cloud)), ports_(std::move(ports)), user_(cloud_.localUser) {}

void SftpConnectModel::notify() {
    if (changed) changed();
}

// ---- The form

void SftpConnectModel::connectionEdited() {
    error_.reset();
    sharedOK_.reset();
}

void SftpConnectModel::setName(std::string v) {
    if (v == name_) return;
    name_ = std::move(v);
    notify();
}

void SftpConnectModel::setHost(std::string v) {
    if (v == host_) return;
    host_ = std::move(v);
    connectionEdited();
    accepted_.reset();  // a key trusted for another server is no key for this one
    notify();
}

void SftpConnectModel::setPort(std::string v) {
    if (v == port_) return;
    port_ = std::move(v);
    connectionEdited();
    accepted_.reset();
    notify();
}

void SftpConnectModel::setUser(std::string v) {
    if (v == user_) return;
    user_ = std::move(v);
    connectionEdited();
    notify();
}

void SftpConnectModel::setUseKey(bool v) {
    if (v == useKey_) return;
    useKey_ = v;
    notify();
}

void SftpConnectModel::setPassword(std::string v) {
    if (v == password_) return;
    password_ = std::move(v);
    connectionEdited();
    notify();
}

void SftpConnectModel::setPassphrase(std::string v) {
    if (v == passphrase_) return;
    passphrase_ = std::move(v);
    connectionEdited();
    notify();
}

void SftpConnectModel::setFolder(std::string v) {
    if (v == folder_) return;
    folder_ = std::move(v);
    connectionEdited();
    notify();
}

void SftpConnectModel::chooseKeyFile(const std::filesystem::path& file) {
    std::error_code ec;
    std::optional<std::string> text;
    auto size = std::filesystem::file_size(file, ec);
    if (!ec && size <= maxKeyBytes) {
        std::ifstream in(file, std::ios::binary);
        std::string bytes(static_cast<size_t>(size), '\0');
        // One byte more than the size said: a file that grew past the bound is refused.
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (in.gcount() == static_cast<std::streamsize>(size) && in.peek() == std::char_traits<char>::eof())
            text = std::move(bytes);
    }
    if (text && isValidUTF8(*text) && text->find("PRIVATE KEY") != std::string::npos) {
        key_.emplace(file.filename().string(), std::move(*text));
        error_.reset();
    } else {
        error_ = "that isn't a private key file. pick the one without .pub.";
    }
    notify();
}

// ---- Derived

std::string SftpConnectModel::shownName() const {
    std::string trimmed = trimWhitespace(name_);
    return trimmed.empty() ? trimWhitespace(host_) : trimmed;
}

std::string SftpConnectModel::namePlaceholder() const {
    return trimWhitespace(host_).empty() ? "name in " + std::string(texts::fileManager) + ", like home server" : shownName();
}

std::optional<int64_t> SftpConnectModel::portNumber(const std::string& text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (negative) value = -value;
    // The connection layer keeps only the low 16 bits of a port: 65558 would reach
    // port 22 while the drive records 65558.
    if (value < 1 || value > 65535) return std::nullopt;
    return value;
}

bool SftpConnectModel::canContinue() const {
    if (trimWhitespace(host_).empty()) return false;
    if (user_.empty()) return false;
    if (!portNumber(port_)) return false;
    if (useKey_ ? !key_.has_value() : password_.empty()) return false;
    if (!editing()) return true;
    if (!loaded_) return false;
    return *loaded_ || !trimWhitespace(folder_).empty();
}

bool SftpConnectModel::renameOnly() const {
    std::string shown = shownName();
    return editing() && loaded_ == true && password_.empty() && !key_ && !shown.empty() && shown != cloud_.cloudName;
}

SFTPLogin SftpConnectModel::makeLogin() const {
    SFTPLogin login;
    login.host = trimWhitespace(host_);
    login.port = portNumber(port_).value_or(22);
    login.user = user_;
    if (useKey_) {
        if (key_) login.privateKey = key_->second;
        login.passphrase = passphrase_;
    } else {
        login.password = password_;
    }
    login.folder = trimWhitespace(folder_);
    login.hostKey = accepted_.value_or("");
    return login;
}

std::string SftpConnectModel::title() const {
    return editing() ? "edit " + cloud_.cloudName : "connect an sftp server";
}

std::string SftpConnectModel::trustHeading() const {
    if (changedKey_)
        return markdownLiteral(host_) +
               "'s identity changed since you last connected. if you didn't reinstall or rebuild the server, stop "
               "here: someone may be in between. its new key fingerprint:";
    return "first time connecting to " + markdownLiteral(host_) +
           ". check this is really your server: its key fingerprint should match what `ssh-keygen -lf` shows on the "
           "server for its host key of this type (`/etc/ssh/ssh_host_<type>_key.pub`).";
}

std::string SftpConnectModel::trustKeyLine() const { return trust_ ? hostKeyLine(*trust_) : std::string(); }

std::string SftpConnectModel::previousKeyLine() const {
    if (!changedKey_ || !previousKey_ || previousKey_->empty()) return {};
    return "the key you trusted before: " + hostKeyLine(*previousKey_);
}

std::string SftpConnectModel::trustCheckText() const {
    if (!changedKey_ || !trust_) return {};
    return "on the server itself, `ssh-keygen -lf " + hostKeyFile(*trust_) +
           "` shows its real key. trust the new one only when they match; cancel keeps the old one.";
}

const char* SftpConnectModel::failureCase(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const SFTPError& e) {
        return e.caseName();
    } catch (const TransportError& e) {
        return e.kind() == TransportError::Kind::other ? "no sftp service" : "unreachable";
    } catch (...) {
    }
    return "other";
}

std::string SftpConnectModel::failureText(std::exception_ptr error, const SFTPLogin& login) {
    try {
        std::rethrow_exception(error);
    } catch (const TransportError& e) {
        if (e.kind() == TransportError::Kind::other)
            return "signed in, but " + login.host +
                   " didn't start sftp. turn on its sftp service (on a nas, in its file services settings), or keep "
                   "your shell's startup files (~/.bashrc, ~/.zshenv) quiet when not interactive.";
        return "couldn't reach " + login.host + " on port " + std::to_string(login.port) +
               ". check the address and that the server is up.";
    } catch (...) {
    }
    return readable(error);
}

// ---- Actions

void SftpConnectModel::appear() {
    if (!host_.empty()) return;
    std::optional<std::string> source = editing() ? cloud_.cloudEmail : std::nullopt;
    if (!editing()) source = ports_->takeAddingLike();
    if (!source) return;
    auto parts = SFTPLogin::parts(*source);
    if (!parts) return;
    if (editing()) ports_->takeAddingLike();
    user_ = editing() ? parts->user : std::string();
    host_ = parts->host;
    port_ = std::to_string(parts->port);
    if (editing()) {
        name_ = cloud_.cloudName;
        start(loadLogin(shared_from_this(), *source));
    }
    notify();
}

Task<void> SftpConnectModel::loadLogin([[maybe_unused]] std::shared_ptr<SftpConnectModel> self, std::string email) {
    auto read = [ports = ports_, id = cloud_.cloud] { return ports->storedLogin(id); };
    std::optional<SFTPLogin> saved;
    try {
        saved = co_await ports_->background().run(read);
    } catch (...) {
    }
    if (saved && saved->email() == email) {
        folder_ = saved->folder;
        // The sheet asks for the kind of login the server was connected with.
        useKey_ = saved->privateKey && !saved->privateKey->empty();
        loaded_ = true;
    } else {
        loaded_ = false;
    }
    notify();
}

void SftpConnectModel::disappear() { work_.request_stop(); }

void SftpConnectModel::back() {
    trust_.reset();
    notify();
}

void SftpConnectModel::save() {
    ports_->renameTopFolder(shownName());
    ports_->done();
}

bool SftpConnectModel::canAddLike() const {
    return editing() && !ports_->reconnecting();
}

void SftpConnectModel::addLike() {
    if (canAddLike()) ports_->addLike();
}

void SftpConnectModel::trustAndConnect() {
    accepted_ = trust_;
    if (trust_) trusted_.emplace(trimWhitespace(host_), portNumber(port_).value_or(22), *trust_);
    connect();
}

void SftpConnectModel::connect() {
    if (busy_) return;
    busy_ = true;
    error_.reset();
    SFTPLogin login = makeLogin();
    login.since = ports_->now();
    work_ = std::stop_source();
    notify();
    start(work(shared_from_this(), std::move(login), work_.get_token()));
}

void SftpConnectModel::stopWith(std::optional<std::string> error, bool clearTrust) {
    if (clearTrust) trust_.reset();
    if (error) error_ = std::move(error);
    busy_ = false;
    notify();
}

Task<void> SftpConnectModel::work([[maybe_unused]] std::shared_ptr<SftpConnectModel> self, SFTPLogin login, std::stop_token stop) {
    Background& background = ports_->background();

    // The key's passphrase comes off in memory, away from the main queue.
    if (login.privateKey && login.passphrase && !login.passphrase->empty()) {
        auto unlock = [ports = ports_, key = *login.privateKey, pass = *login.passphrase] {
            return ports->unlockKey(key, pass);
        };
        try {
            login.privateKey = co_await background.run(unlock);
            login.passphrase.reset();
        } catch (...) {
            stopWith("that passphrase doesn't open this key.", false);
            co_return;
        }
    }

    auto failed = [&](std::exception_ptr e) {
        if (stop.stop_requested()) return stopWith(std::nullopt, false);
        try {
            std::rethrow_exception(e);
        } catch (const SFTPError& s) {
            if (s.kind() == SFTPError::Kind::hostKeyChanged) {
                accepted_.reset();
                changedKey_ = true;
                previousKey_ = login.hostKey;
                trust_ = s.text();
                return stopWith(std::nullopt, false);
            }
        } catch (...) {
        }
        // Only the case goes to the log: the server and the user stay out of it.
        appLog().error("sftp connect failed: {}", pub(std::string(failureCase(e))));
        stopWith(failureText(e, login), true);
    };

    std::vector<SftpOtherDrive> others = ports_->others();

    if (login.hostKey.empty()) {
        // The login saved for this cloud, else the first other drive's on the same
        // server with a trusted key: its key is what this server showed before.
        auto probe = [ports = ports_, id = cloud_.cloud, others, login] {
            std::optional<SFTPLogin> previous = ports->storedLogin(id);
            for (size_t i = 0; !previous && i < others.size(); ++i) {
                auto saved = ports->storedLogin(others[i].id);
                if (saved && saved->host == login.host && saved->port == login.port && !saved->hostKey.empty())
                    previous = std::move(saved);
            }
            std::optional<std::string> before = previous ? std::optional<std::string>(previous->hostKey) : std::nullopt;
            return std::make_pair(ports->probe(login, previous), before);
        };
        std::optional<std::pair<SFTPTrust, std::optional<std::string>>> verdict;
        std::exception_ptr error;
        try {
            verdict = co_await background.run(probe);
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            failed(error);
            co_return;
        }
        const SFTPTrust& trust = verdict->first;
        const bool trustedHere = trusted_.contains(std::make_tuple(login.host, login.port, trust.key));
        if (trust.kind != SFTPTrust::Kind::known && !trustedHere) {
            changedKey_ = trust.kind == SFTPTrust::Kind::changed;
            previousKey_ = changedKey_ ? verdict->second : std::nullopt;
            trust_ = trust.key;
            stopWith(std::nullopt, false);
            co_return;
        }
        login.hostKey = trust.key;
        if (trustedHere) accepted_ = trust.key;
    }

    // The folder, checked with the trusted key: a key that changed since the prompt
    // is refused by the connection before any credential is sent.
    std::optional<SFTPFolderCheck> checked;
    {
        std::exception_ptr error;
        auto check = [ports = ports_, login] { return ports->check(login); };
        try {
            checked = co_await background.run(check);
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            failed(error);
            co_return;
        }
    }
    login.folder = checked->folder;
    if (stop.stop_requested()) {
        stopWith(std::nullopt, false);
        co_return;
    }

    const std::string root = SFTPIdentity::rootID(login);
    if (editing()) {
        if (auto current = ports_->rootId(cloud_.cloud); current && *current != root) {
            stopWith("that isn't the folder this server showed. a different folder? add it as a new server.", true);
            co_return;
        }
    }

    if (checked->othersCanWrite && sharedOK_ != login.folder) {
        sharedOK_ = login.folder;
        stopWith("other users on " + login.host +
                     " can change files in this folder. tarvel drive is made for a folder only you write to: " +
                     (editing() ? "add one as a new server" : "pick one") + ", or press continue to use this one anyway.",
                 true);
        co_return;
    }

    for (const SftpOtherDrive& other : others) {
        bool duplicate = ports_->rootId(other.id) == root;
        if (!duplicate) {
            auto read = [ports = ports_, id = other.id] { return ports->storedLogin(id); };
            std::optional<SFTPLogin> saved;
            try {
                saved = co_await background.run(read);
            } catch (...) {
            }
            duplicate = saved && saved->email() == login.email() && saved->folder == login.folder;
        }
        if (duplicate) {
            stopWith("this folder is already in tarvel drive, as " + other.name + ". pick another folder.", true);
            co_return;
        }
    }

    if (auto other = ports_->reconnecting()) {
        stopWith("finish connecting " + (other->empty() ? std::string("the other drive") : *other) + " first.", false);
        co_return;
    }

    const std::string name = shownName();
    const bool adding = ports_->beingAdded();
    if (!trimWhitespace(name).empty() && ports_->folderTaken(name) && (ports_->displayName() != name || adding)) {
        stopWith("“" + name + "” is taken: another drive's folder in " + std::string(texts::fileManager) +
                     " already has that name. pick another one.",
                 true);
        co_return;
    }
    if (adding || ports_->displayName() != name) ports_->renameTopFolder(name);

    ports_->connect(login.signedIn());
    ports_->done();
    busy_ = false;
    notify();
}

}  // namespace tarvel::app
