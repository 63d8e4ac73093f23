// How a server's host key is shown to the user, the same in the SFTP sheet's question
// and wherever a changed key is reported: its type and SHA-256 fingerprint, and the
// file on the server whose `ssh-keygen -lf` shows the real key.
// Pure functions; thread-safe.
#pragma once

#include <string>

namespace tarvel::app {

// "ssh-ed25519 SHA256:…" for OpenSSH public-key text.
std::string hostKeyLine(const std::string& key);
// "/etc/ssh/ssh_host_ed25519_key.pub" for an ed25519 key; a type that is not a plain
// word (it comes from the server) gives "/etc/ssh/ssh_host_<type>_key.pub".
std::string hostKeyFile(const std::string& key);

}  // namespace tarvel::app
