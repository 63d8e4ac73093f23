/*
 * Opens an SSH connection through libssh, checks the server's host key, logs in and starts an SFTP
 * client on a channel. connect() does this in a fixed order, and probe(), check() and resolve()
 * are built on it. The session lives in a shared SSHSessionHandle, which is freed when the last
 * connection, transport or pending piece of work lets go of it. Shutting the socket down is how
 * another thread ends a call stuck in libssh, so that step takes no lock. SSHChannelTransport
 * carries the bytes and holds the handle's lock around its libssh calls.
 */
#include "SFTP/SSHConnection.h"

#include "CloudAccess/DriveError.h"
#include "Platform/Encoding.h"
#include "Platform/HttpSession.h"
#include "Platform/Strings.h"
#include "Platform/UnicodeText.h"
#include "SFTP/SFTPError.h"
#include "SFTP/SFTPIdentity.h"
#include "SFTP/SFTPLimit.h"
#include "SFTP/SFTPTranslate.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace tarvel {

// The libssh session of one connection. After set-up only the SFTP clients' I/O
// threads touch `session` and the channels, one call at a time under `lock` (there
// is more than one thread once a client opened sibling channels); any thread may
// shut the socket down.
struct SSHSessionHandle {
    ssh_session session = nullptr;
    ssh_channel channel = nullptr;
    // -1 until connect has a socket; atomic because shutdown reads it without the lock.
    std::atomic<int> fd{-1};
    std::atomic<bool> open{true};
    std::mutex lock;

    void shutdown() {
        // Marked closed first, so that transports refuse new calls by the time the socket goes
        // down. The descriptor is not closed here: a poll may still be using it, and its number
        // must not be reused before the destructor runs.
        open = false;
        int f = fd.load();
        if (f >= 0) ::shutdown(f, SHUT_RDWR);
    }
    // Runs once the last holder is gone, so it needs no lock. The channel goes before the session
    // it belongs to.
    ~SSHSessionHandle() {
        if (channel) ssh_channel_free(channel);
        if (session) {
            ssh_disconnect(session);
            ssh_free(session);
        }
        if (int f = fd.load(); f >= 0) ::close(f);
    }
};

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(15);
constexpr auto kOpenStall = std::chrono::seconds(15);
constexpr auto kCheckStall = std::chrono::seconds(30);

constexpr const char* kCiphers = "aes256-gcm@openssh.com,aes128-gcm@openssh.com,aes128-ctr";
// libssh has no umac-128; the other encrypt-then-MAC names are native.
constexpr const char* kMacs =
    "hmac-sha2-256,hmac-sha2-512,hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com";
constexpr const char* kKex =
    "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,"
    "diffie-hellman-group14-sha1,diffie-hellman-group14-sha256";
constexpr const char* kHostKeys =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,ssh-rsa";

// One channel's SFTP stream. With siblings, whichever thread calls into libssh takes
// in the packets of every channel: each channel then has callbacks that wake its
// own client when data or window arrive for it, and wait() first looks whether
// another thread already took in what this channel waits for.
class SSHChannelTransport final : public SFTPTransport {
public:
    // `owned` is true for siblings, whose channel is freed by the destructor below; the first
    // channel belongs to the handle and is freed there.
    SSHChannelTransport(std::shared_ptr<SSHSessionHandle> handle, ssh_channel channel, bool owned = false)
        : h_(std::move(handle)), channel_(channel), owned_(owned) {}
    ~SSHChannelTransport() override {
        std::lock_guard lock(h_->lock);
        // libssh reaches this object through the callbacks, so they are removed before it goes
        // away.
        if (shared_) ssh_remove_channel_callbacks(channel_, &callbacks_);
        if (owned_) ssh_channel_free(channel_);
    }

    long readSome(char* into, size_t capacity) override {
        std::lock_guard lock(h_->lock);
        if (!h_->open) return -1;
        // Asking for a large count also widens the channel's receive window to it.
        int rc = ssh_channel_read_timeout(channel_, into, static_cast<uint32_t>(capacity), 0, 0);
        // Nothing ready comes as SSH_AGAIN, or as 0 on a channel that has not ended; both give 0.
        // An ended channel gives -1.
        if (rc == SSH_AGAIN) return 0;
        if (rc < 0) return fail();
        if (rc == 0 && (ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_))) return fail();
        return rc;
    }
    long writeSome(const char* from, size_t size) override {
        std::lock_guard lock(h_->lock);
        if (!h_->open) return -1;
        // At most 1 MiB (1 << 20) is offered per call, and the return value tells how much was
        // taken.
        uint32_t asked = static_cast<uint32_t>(std::min<size_t>(size, 1u << 20));
        int rc = ssh_channel_write(channel_, from, asked);
        if (rc == SSH_AGAIN) rc = 0;
        if (rc < 0) return fail();
        // With 100 bytes asked, 60 taken and a window of 0 this is set; a full write that just
        // uses up the window leaves it false. wait() then knows that a reopened window is worth
        // returning for.
        windowShut_ = static_cast<uint32_t>(rc) < asked && ssh_channel_window_size(channel_) == 0;
        return rc;
    }
    void wait(int wakeFd, bool, int timeoutMs) override {
        short events = POLLIN;
        {
            std::lock_guard lock(h_->lock);
            // Stored under the same lock as the check that follows, so a sibling's thread that
            // takes in data for this channel afterwards finds the descriptor to wake. The lock is
            // dropped before poll, or the siblings could make no call while this one sleeps.
            wakeFd_ = wakeFd;
            if (shared_ && (ssh_channel_poll(channel_, 0) != 0 ||
                            (windowShut_ && ssh_channel_window_size(channel_) > 0)))
                return;
            // POLLOUT is asked for only while libssh holds unsent output; a writable socket would
            // otherwise end each poll at once. A shut window reopens through an incoming packet,
            // which POLLIN covers.
            if (ssh_get_poll_flags(h_->session) & SSH_WRITE_PENDING) events |= POLLOUT;
        }
        pollfd fds[2] = {{h_->fd.load(), events, 0}, {wakeFd, POLLIN, 0}};
        ::poll(fds, 2, timeoutMs);
    }
    void closeChannel() override {
        std::lock_guard lock(h_->lock);
        if (!h_->open || !channel_) return;
        ssh_channel_send_eof(channel_);
        ssh_channel_close(channel_);
    }
    std::unique_ptr<SFTPTransport> openSibling() override {
        std::lock_guard lock(h_->lock);
        if (!h_->open) return nullptr;
        // This channel needs its callbacks from now on, since the blocking calls below may take in
        // its packets.
        share();
        ssh_channel channel = ssh_channel_new(h_->session);
        if (!channel) return nullptr;
        // Blocking for the few round trips of the opening; the other channels' packets
        // that arrive meanwhile are kept and their clients woken.
        ssh_set_blocking(h_->session, 1);
        bool ok = ssh_channel_open_session(channel) == SSH_OK &&
                  ssh_channel_request_subsystem(channel, "sftp") == SSH_OK;
        // Back to non-blocking on success and failure alike; readSome and writeSome would
        // otherwise stall with the lock held.
        ssh_set_blocking(h_->session, 0);
        if (!ok) {
            ssh_channel_free(channel);
            return nullptr;
        }
        auto sibling = std::make_unique<SSHChannelTransport>(h_, channel, true);
        // share() takes no lock itself, because the mutex is already held here and is not
        // recursive.
        sibling->share();
        return sibling;
    }

private:
    // Under the lock.
    void share() {
        if (shared_) return;
        std::memset(&callbacks_, 0, sizeof callbacks_);
        callbacks_.userdata = this;
        callbacks_.channel_data_function = [](ssh_session, ssh_channel, void*, uint32_t, int, void* self) -> int {
            static_cast<SSHChannelTransport*>(self)->wake();
            return 0;  // the bytes stay for this channel's own read
        };
        callbacks_.channel_write_wontblock_function = [](ssh_session, ssh_channel, uint32_t, void* self) -> int {
            static_cast<SSHChannelTransport*>(self)->wake();
            return 0;
        };
        ssh_callbacks_init(&callbacks_);
        // libssh keeps the address of callbacks_, so the struct is a member and not a local. If
        // registering fails, shared_ stays false, wait() skips its early check and the next
        // openSibling tries again.
        shared_ = ssh_add_channel_callbacks(channel_, &callbacks_) == SSH_OK;
    }
    void wake() {
        // Still -1 before the first wait(), when there is nobody to wake.
        int fd = wakeFd_.load();
        if (fd < 0) return;
        uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
    }
    long fail() {
        // The end of one channel leaves its siblings working; only a dead connection closes the
        // handle for all of them.
        if (!ssh_is_connected(h_->session)) h_->open = false;
        return -1;
    }
    std::shared_ptr<SSHSessionHandle> h_;
    ssh_channel channel_;
    bool owned_;
    bool shared_ = false;      // under the lock
    bool windowShut_ = false;  // under the lock: the last write stopped at the window
    std::atomic<int> wakeFd_{-1};
    ssh_channel_callbacks_struct callbacks_{};
};

[[noreturn]] void cannotConnect() {
    throw TransportError(TransportError::Kind::cannotConnect, "could not connect to the sftp server");
}

// Removes every line-break character: LF, VT, FF, CR, NEL, LS, PS.
std::string withoutLineBreaks(std::string_view text) {
    // The text is matched as UTF-8: NEL is C2 85, LS and PS are E2 80 A8 and E2 80 A9. So "a", C2
    // 85, "b" gives "ab". substr clamps at the end of the text, which lets a cut-off sequence
    // through unchanged.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n' || c == '\v' || c == '\f' || c == '\r') continue;
        if (text.substr(i, 2) == "\xC2\x85") {
            ++i;
            continue;
        }
        if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") {
            i += 2;
            continue;
        }
        out += c;
    }
    return out;
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): C3 A9, an accented e, counts
// as 1.
size_t characters(std::string_view text) {
    size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// Frees the key on each way out of a scope, exceptions included.
struct KeyHolder {
    ssh_key key = nullptr;
    ~KeyHolder() {
        if (key) ssh_key_free(key);
    }
};

// The Ed25519 key of the login; SFTPError badKey when it cannot be used.
void loadKey(const SFTPLogin& login, KeyHolder& holder) {
    // The caller must have made sure that a private key is present; connect does so with byKey.
    const std::string& text = *login.privateKey;
    // Counted in characters and without line breaks, so the way the text is wrapped does not
    // matter: 67 is refused, 68 goes on to the parser.
    if (characters(withoutLineBreaks(text)) <= 67) throw SFTPError(SFTPError::Kind::badKey);
    std::string plain;
    // CRLF becomes LF, while a lone CR is kept.
    plain.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        plain += text[i];
    }
    const char* passphrase = login.passphrase && !login.passphrase->empty() ? login.passphrase->c_str() : nullptr;
    // Damaged text, a wrong passphrase and a key of another type all give badKey. The holder owns
    // whatever was imported, so a refused key is freed too.
    if (ssh_pki_import_privkey_base64(plain.c_str(), passphrase, nullptr, nullptr, &holder.key) != SSH_OK ||
        !holder.key || ssh_key_type(holder.key) != SSH_KEYTYPE_ED25519)
        throw SFTPError(SFTPError::Kind::badKey);
}

// Gives type, space and base64, the form that sameKey and fingerprint split again, or an empty
// string when libssh cannot export the key.
std::string publicKeyText(ssh_key key) {
    char* b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK || !b64) return {};
    std::string text = std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + b64;
    ssh_string_free_char(b64);
    return text;
}

// Compares decoded keys and not their text, so a comment after the base64 makes no difference.
// Trusted text that does not parse counts as a mismatch.
bool sameKey(const std::string& trusted, ssh_key presented) {
    auto pieces = splitNonEmpty(trusted, ' ');
    if (pieces.size() < 2) return false;
    KeyHolder parsed;
    auto type = ssh_key_type_from_name(pieces[0].c_str());
    if (type == SSH_KEYTYPE_UNKNOWN) return false;
    if (ssh_pki_import_pubkey_base64(pieces[1].c_str(), type, &parsed.key) != SSH_OK || !parsed.key) return false;
    return ssh_key_cmp(parsed.key, presented, SSH_KEY_CMP_PUBLIC) == 0;
}

// The first option libssh refuses stops the chain and fails the connection. Config files are
// switched off so that a user's ssh settings cannot alter these choices, and the known-hosts files
// point to /dev/null because connect compares the host key itself.
void setOptions(ssh_session s, const SFTPLogin& login) {
    int no = 0, yes = 1;
    long timeout = kConnectTimeout.count();
    unsigned int port = static_cast<unsigned int>(login.port);
    bool ok = ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_HOST, login.host.c_str()) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_PORT, &port) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_USER, login.user.c_str()) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_NODELAY, &yes) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, kCiphers) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, kCiphers) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_HMAC_C_S, kMacs) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_HMAC_S_C, kMacs) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_KEY_EXCHANGE, kKex) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, kHostKeys) == SSH_OK &&
              ssh_options_set(s, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, "ssh-ed25519") == SSH_OK;
    if (!ok) cannotConnect();
}

}  // namespace

SSHConnection::SSHConnection(std::shared_ptr<SSHSessionHandle> session) : session_(std::move(session)) {}
// Only shuts the socket down. The transports hold the handle too and may still be inside libssh,
// so the session is freed when the last of them is gone.
SSHConnection::~SSHConnection() { session_->shutdown(); }
void SSHConnection::close() { session_->shutdown(); }
bool SSHConnection::isOpen() const { return session_->open.load(); }

namespace SSHConnect {

SFTPConnected connect(const SFTPLogin& login, Clock& clock) {
    KeyHolder key;
    bool byKey = login.privateKey && !login.privateKey->empty();
    // Done before any network traffic, so an unusable key is reported without contacting the
    // server.
    if (byKey) loadKey(login, key);
    if (login.port < 1 || login.port > 65535) cannotConnect();

    auto handle = std::make_shared<SSHSessionHandle>();
    handle->session = ssh_new();
    if (!handle->session) cannotConnect();
    setOptions(handle->session, login);
    if (ssh_connect(handle->session) != SSH_OK) {
        std::string error = ssh_get_error(handle->session);
        handle->shutdown();
        // libssh reports a failed algorithm negotiation only through its error text, so the text
        // is searched to tell a server that shares no algorithm with the lists above from one that
        // cannot be reached.
        if (error.find("no match for method") != std::string::npos) throw SFTPError(SFTPError::Kind::unsupportedServer);
        cannotConnect();
    }
    // A descriptor of our own for the socket, to poll and shut down from any thread:
    // libssh closes its own when the connection breaks, and the number it freed may
    // already belong to the next connection.
    if (int raw = ssh_get_fd(handle->session); raw >= 0) handle->fd = ::fcntl(raw, F_DUPFD_CLOEXEC, 0);

    // The host key, before any credential leaves this computer.
    KeyHolder presented;
    if (ssh_get_server_publickey(handle->session, &presented.key) != SSH_OK || !presented.key) {
        handle->shutdown();
        cannotConnect();
    }
    // Both cases put the presented key's text into the error and end before the login below.
    // probe() depends on the empty case to learn a server's key.
    if (login.hostKey.empty() || !sameKey(login.hostKey, presented.key)) {
        std::string text = publicKeyText(presented.key);
        handle->shutdown();
        throw SFTPError(login.hostKey.empty() ? SFTPError::Kind::unknownHostKey : SFTPError::Kind::hostKeyChanged,
                        text);
    }

    // The null user name makes libssh use the one given in setOptions. A missing password is sent
    // as an empty one.
    int rc = byKey ? ssh_userauth_publickey(handle->session, nullptr, key.key)
                   : ssh_userauth_password(handle->session, nullptr, login.password.value_or("").c_str());
    if (rc != SSH_AUTH_SUCCESS) {
        handle->shutdown();
        // Partial means that the server accepted this step but wants a further one, which is not
        // offered here.
        if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) throw SFTPError(SFTPError::Kind::authFailed);
        cannotConnect();
    }

    try {
        // The lambdas hold the handle by value, so the session outlives this call if the work is
        // still running. Shutting the socket down makes a blocking libssh call in that work
        // return.
        auto sftp = sftpLimit<std::shared_ptr<SFTPClient>>(
            kOpenStall, nullptr, std::nullopt, [handle] { handle->shutdown(); },
            [handle]() -> std::shared_ptr<SFTPClient> {
                // Stored in the handle at once, so its destructor frees the channel even when
                // opening it fails. That is also why the transport below is not made the owner.
                handle->channel = ssh_channel_new(handle->session);
                if (!handle->channel || ssh_channel_open_session(handle->channel) != SSH_OK ||
                    ssh_channel_request_subsystem(handle->channel, "sftp") != SSH_OK)
                    throw SFTPChannelError("the server did not start its sftp service");
                // Must come after the blocking set-up calls and before the client starts, whose
                // reads and writes must not wait inside libssh.
                ssh_set_blocking(handle->session, 0);
                // The link's round trip is timed on the real clock: this may outlive
                // the caller's clock after a stall.
                return SFTPClient::start(std::make_unique<SSHChannelTransport>(handle, handle->channel));
            },
            {}, clock);
        return SFTPConnected{std::make_shared<SSHConnection>(handle), std::move(sftp)};
    } catch (...) {
        handle->shutdown();
        // The login has succeeded by now, so a network error here is reported as a missing sftp
        // service: the SFTPChannelError thrown above translates to connectionLost and leaves as
        // TransportError `other`. Other errors keep their translated form.
        auto translated = sftpTranslate(std::current_exception());
        if (isNetworkError(translated))
            throw TransportError(TransportError::Kind::other, "the server's sftp service is not available");
        std::rethrow_exception(translated);
    }
}

SFTPTrust probe(const SFTPLogin& login, const std::optional<SFTPLogin>& previous) {
    // The answer arrives as an exception: with hostKey cleared, connect stops at the host key with
    // unknownHostKey and sends no credential. Errors of another kind, such as badKey, pass
    // through.
    SFTPLogin untrusting = login;
    untrusting.hostKey.clear();
    try {
        auto connected = connect(untrusting);
        connected.ssh->close();
    } catch (const SFTPError& e) {
        if (e.kind() != SFTPError::Kind::unknownHostKey) throw;
        // An earlier key counts only for the same host and port. A login moved from port 22 to
        // 2222 is therefore fresh, while a changed user name still compares against the known key.
        if (previous && previous->host == login.host && previous->port == login.port && !previous->hostKey.empty())
            return SFTPTrust{previous->hostKey == e.text() ? SFTPTrust::Kind::known : SFTPTrust::Kind::changed,
                             e.text()};
        return SFTPTrust{SFTPTrust::Kind::fresh, e.text()};
    }
    throw DriveError(DriveError::Kind::invalidResponse);
}

std::string fingerprint(const std::string& publicKey) {
    auto pieces = splitNonEmpty(publicKey, ' ');
    if (pieces.size() < 2) return publicKey;
    auto blob = base64Decode(pieces[1]);
    if (!blob) return publicKey;
    // The 32-byte digest becomes 44 base64 characters ending in one '=', and 43 remain once it is
    // stripped, as OpenSSH prints it. Text that cannot be split or decoded was returned unchanged
    // above.
    std::string text = base64Encode(sha256(*blob));
    while (!text.empty() && text.back() == '=') text.pop_back();
    return "SHA256:" + text;
}

SFTPFolderCheck check(const SFTPLogin& login, Clock& clock) {
    auto connected = connect(login, clock);
    std::string path = trimBlanks(login.folder);
    // No shell expands "~" on the way, so it is turned into a path relative to the login's start
    // directory: "~" and "~/" become ".", "~/docs" becomes "docs", and "/srv" stays as it is.
    if (path == "~") path.clear();
    else if (path.rfind("~/", 0) == 0) path.erase(0, 2);
    if (path.empty()) path = ".";
    auto ssh = connected.ssh;
    auto sftp = connected.sftp;
    // Kept as entered, so that errors show the user's own text and not the rewritten path.
    const std::string typed = login.folder;
    try {
        auto result = sftpLimit<SFTPFolderCheck>(
            kCheckStall, nullptr, std::nullopt, [ssh] { ssh->close(); },
            [sftp, path, typed]() -> SFTPFolderCheck {
                std::string real = sftp->realpath(path);
                auto attributes = sftp->stat(real);
                // Missing permissions also count as not a directory, which is what makes the
                // dereference of attributes.permissions below valid.
                if (!attributes.isDirectory()) throw SFTPError(SFTPError::Kind::notAFolder, typed);
                try {
                    // Looks up a name inside the folder to find out whether the login can reach
                    // its contents. A missing file is fine, but a permission error goes on to
                    // become noAccess. The slash is added only where needed: "/" must not turn
                    // into "//".
                    sftp->stat(real + (!real.empty() && real.back() == '/' ? "" : "/") +
                               std::string(SFTPIdentity::metaName));
                } catch (const SFTPStatusError& e) {
                    if (e.code() != SFTPWire::NO_SUCH_FILE) throw;
                }
                std::optional<SFTPAttributes> start;
                try {
                    // The owner of the start directory stands for the login's own uid in the test
                    // below. A refused stat leaves `start` empty, and then only the bit for others
                    // decides.
                    start = sftp->stat(".");
                } catch (const SFTPStatusError&) {
                }
                uint32_t mode = *attributes.permissions;
                bool others;
                // Tells whether other accounts may write to the folder. Mode 0777 gives true. Mode
                // 0775 gives true when the folder belongs to uid 1001 and the start directory to
                // 1000, but false when both belong to 1000. A start directory owned by uid 0 or by
                // an unknown uid leaves the group bit out of account, and drive-letter paths skip
                // the mode bits.
                if (SFTPIdentity::isDriveLetterPath(real)) others = false;
                else if (!start) others = (mode & 0002) != 0;
                else
                    others = (mode & 0002) != 0 ||
                             ((mode & 0020) != 0 && start->uid && *start->uid != 0 &&
                              (!attributes.uid || *attributes.uid != *start->uid));
                return SFTPFolderCheck{real, others};
            },
            {}, clock);
        ssh->close();
        return result;
    } catch (const DriveError& e) {
        ssh->close();
        if (e.kind() == DriveError::Kind::notFound) throw SFTPError(SFTPError::Kind::notAFolder, typed);
        throw;
    } catch (...) {
        ssh->close();
        // Raw status errors from the work are translated first and then given folder terms:
        // NO_SUCH_FILE becomes notFound and then notAFolder, PERMISSION_DENIED becomes http 403
        // and then noAccess. Whatever matches neither leaves in its translated form.
        auto translated = sftpTranslate(std::current_exception());
        try {
            std::rethrow_exception(translated);
        } catch (const DriveError& e) {
            if (e.kind() == DriveError::Kind::notFound) throw SFTPError(SFTPError::Kind::notAFolder, typed);
            if (e.kind() == DriveError::Kind::http && e.status() == 403) throw SFTPError(SFTPError::Kind::noAccess, typed);
            throw;
        }
    }
}

// Opens a connection of its own and throws the same errors as check(), keeping only the real path.
std::string resolve(const SFTPLogin& login, Clock& clock) { return check(login, clock).folder; }

}  // namespace SSHConnect
}  // namespace tarvel
