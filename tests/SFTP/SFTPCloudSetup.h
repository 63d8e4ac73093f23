// Test and benchmark support: connects an SFTP cloud as the application does, in the
// current TARVELDRIVE_HOME and secret store, so the mount program (or a registry built
// with its core factory) shows the server's folder. Not thread-safe: call it before
// anything reads the settings.
#pragma once

#include "CloudAccess/CloudID.h"
#include "SFTP/SFTPLogin.h"

#include <string>

namespace tarvel::testing {

// Saves `login` under a fresh SFTP cloud's token session, lists the cloud in the
// settings as `name`, and sets up its account (root and trash on the server, no
// encryption). Throws what the secret store, the server or the store throw.
CloudID connectSFTPCloud(const SFTPLogin& login, const std::string& name);

}  // namespace tarvel::testing
