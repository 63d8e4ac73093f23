// The SFTP connect sheet's state and work: the form (adding a server, or editing one
// connected before), the rules that enable its buttons, the prefill, and the connect
// sequence behind "continue" and the trust buttons: unlock the key in memory, learn
// the server's host key and classify it (trust on first use, never silently), check
// the folder, refuse a changed folder when editing, warn once about a folder others
// can write, refuse a folder another drive shows, a second connect at a time and a
// taken folder name, then hand the login to the model.
//
// The outside world comes in through the `SftpConnectPorts` port: the blocking calls
// (probe, check, key unlock, saved logins) run on the Background, everything else on
// the main queue. The model lives on the main queue (every member is called there)
// and is held by a shared_ptr: the running work keeps it and its ports alive until it
// stops.
// `changed` runs after every change of the state the sheet shows.
#pragma once

#include "CloudAccess/AuthSession.h"
#include "CloudAccess/CloudID.h"
#include "SFTP/SFTPLogin.h"
#include "SFTP/SSHConnection.h"
#include "Tarveldrive/Model/Runtime/Background.h"
#include "Tarveldrive/Model/Runtime/Task.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace tarvel::app {

// Another SFTP drive, as the duplicate checks see it.
struct SftpOtherDrive {
    CloudID id;
    std::string name;
};

// The cloud the sheet adds or edits. A value.
struct SftpSheetCloud {
    CloudID cloud;
    std::string cloudName;                   // its shown name
    std::optional<std::string> cloudEmail;  // its account e-mail; present: edit mode
    std::string localUser;                   // the user logged in here (the user field's start)
};

// What the sheet reaches of the application. The model implements it whole
// (CloudConnect::sftpSheet); the tests' fakes implement the same interface.
class SftpConnectPorts {
public:
    virtual ~SftpConnectPorts() = default;
    virtual Background& background() = 0;

    // Blocking; called on the Background.
    // The saved login of a cloud, none when missing or unreadable.
    virtual std::optional<SFTPLogin> storedLogin(const CloudID& id) = 0;
    virtual SFTPTrust probe(const SFTPLogin& login, const std::optional<SFTPLogin>& previous) = 0;
    virtual SFTPFolderCheck check(const SFTPLogin& login) = 0;
    virtual std::string unlockKey(const std::string& key, const std::string& passphrase) = 0;

    // Main queue.
    // The account row's root id of a cloud; none without a store or row, or on a
    // read error.
    virtual std::optional<std::string> rootId(const CloudID& id) = 0;
    // The other SFTP clouds, in the model's order (this one left out).
    virtual std::vector<SftpOtherDrive> others() = 0;
    // The cloud being connected now: none when no connect runs; its name (empty
    // when no cloud has that id).
    virtual std::optional<std::string> reconnecting() = 0;
    // Whether another listed cloud's folder already has this name.
    virtual bool folderTaken(const std::string& name) = 0;
    // The cloud's shown name right now.
    virtual std::string displayName() = 0;
    // Whether this cloud is the one being added.
    virtual bool beingAdded() = 0;
    virtual void renameTopFolder(const std::string& name) = 0;
    virtual void connect(const SignedIn& login) = 0;
    // Takes the model's `addingLike` (and clears it).
    virtual std::optional<std::string> takeAddingLike() = 0;
    // Starts adding a new server like this one (its sheet replaces this one).
    virtual void addLike() = 0;
    // Closes the sheet.
    virtual void done() = 0;
    virtual WallTime now() = 0;
};

class SftpConnectModel : public std::enable_shared_from_this<SftpConnectModel> {
public:
    // Bytes of a private key file read at most.
    static constexpr uintmax_t maxKeyBytes = 64 * 1024;

    static std::shared_ptr<SftpConnectModel> make(SftpSheetCloud cloud, std::shared_ptr<SftpConnectPorts> ports);
    SftpConnectModel(const SftpConnectModel&) = delete;
    SftpConnectModel& operator=(const SftpConnectModel&) = delete;

    std::function<void()> changed;

    bool editing() const { return cloud_.cloudEmail.has_value(); }
    // Editing: the server's login as shown (user@host, ":port" unless 22).
    const std::optional<std::string>& email() const { return cloud_.cloudEmail; }

    // ---- The form (each setter applies the sheet's reactions)
    const std::string& name() const { return name_; }
    const std::string& host() const { return host_; }
    const std::string& port() const { return port_; }
    const std::string& user() const { return user_; }
    bool useKey() const { return useKey_; }
    const std::string& password() const { return password_; }
    const std::optional<std::pair<std::string, std::string>>& key() const { return key_; }
    const std::string& passphrase() const { return passphrase_; }
    const std::string& folder() const { return folder_; }
    void setName(std::string v);
    void setHost(std::string v);
    void setPort(std::string v);
    void setUser(std::string v);
    void setUseKey(bool v);
    void setPassword(std::string v);
    void setPassphrase(std::string v);
    void setFolder(std::string v);
    // Reads a chosen key file (at most maxKeyBytes): keeps it when it holds a private
    // key, else sets the message and keeps the key chosen before.
    void chooseKeyFile(const std::filesystem::path& file);

    // ---- Connect state
    const std::optional<std::string>& trust() const { return trust_; }
    const std::optional<std::string>& accepted() const { return accepted_; }
    bool changedKey() const { return changedKey_; }
    bool busy() const { return busy_; }
    const std::optional<std::string>& error() const { return error_; }
    std::optional<bool> loaded() const { return loaded_; }

    // ---- Derived
    std::string shownName() const;
    std::string namePlaceholder() const;
    bool canContinue() const;
    bool renameOnly() const;
    // The port as a number, none unless it is a whole number in 1..65535.
    static std::optional<int64_t> portNumber(const std::string& text);
    SFTPLogin makeLogin() const;
    std::string title() const;
    // The trust prompt's heading and key line (for the `trust` key).
    std::string trustHeading() const;
    std::string trustKeyLine() const;
    // The changed-key prompt's key trusted before ("" when unknown) and how to see
    // the server's real key.
    std::string previousKeyLine() const;
    std::string trustCheckText() const;
    static std::string failureText(std::exception_ptr error, const SFTPLogin& login);
    // What kind of failure it was, for the log ("authFailed", "unreachable", …): no
    // server, user or folder in it.
    static const char* failureCase(std::exception_ptr error);

    // ---- Actions
    // When the sheet appears: fills the fields from the e-mail or `addingLike` while
    // the server field is empty, and in edit mode starts reading the saved login.
    void appear();
    // When the sheet disappears: cancels the running work.
    void disappear();
    void connect();
    // "trust and connect" / "trust the new key".
    void trustAndConnect();
    // "back" from the trust prompt.
    void back();
    // "save" (rename only).
    void save();
    // Editing: "different user or server? add it as a new server", offered while no
    // connect runs.
    bool canAddLike() const;
    void addLike();

private:
    SftpConnectModel(SftpSheetCloud cloud, std::shared_ptr<SftpConnectPorts> ports);
    Task<void> work(std::shared_ptr<SftpConnectModel> self, SFTPLogin login, std::stop_token stop);
    Task<void> loadLogin(std::shared_ptr<SftpConnectModel> self, std::string email);
    // Stops the work with only `busy` cleared, `trust` kept; or with a message.
    void stopWith(std::optional<std::string> error, bool clearTrust);
    void connectionEdited();
    void notify();

    SftpSheetCloud cloud_;
    std::shared_ptr<SftpConnectPorts> ports_;
    std::string name_;
    std::string host_;
    std::string port_ = "22";
    std::string user_;
    bool useKey_ = true;
    std::string password_;
    std::optional<std::pair<std::string, std::string>> key_;
    std::string passphrase_;
    std::string folder_;
    std::optional<std::string> trust_;
    std::optional<std::string> accepted_;
    bool changedKey_ = false;
    std::optional<std::string> previousKey_;  // the changed-key prompt's key trusted before
    // Keys the user trusted in this sheet, with the server and port they were shown
    // for: the question is asked once per key, not after every failed login.
    std::set<std::tuple<std::string, int64_t, std::string>> trusted_;
    bool busy_ = false;
    std::optional<std::string> error_;
    std::stop_source work_;
    std::optional<std::string> sharedOK_;
    std::optional<bool> loaded_;
};

}  // namespace tarvel::app
