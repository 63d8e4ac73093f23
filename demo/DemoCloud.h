// The demo cloud the run command offers when no cloud is configured: a listed Google
// Drive account ("demo@localhost", folder "Demo Drive") served by the local Google
// Drive server on 127.0.0.1 for as long as the drive is mounted.
//
// It is connected as a real account is: its sign-in goes to the secret store, its
// drive folder and trash are found or made by the account set-up, its store holds the
// account row. The secret store it uses is the demo's own folder, named by the demo's
// configuration (DemoConfig), never the user's keyring. Nothing about it is kept
// between runs: the server holds its files in memory, so each start clears the demo's
// local store, staging, scratch and chunk folders before connecting it again, and a
// start with other clouds configured takes the demo out of the cloud list.
//
// Not thread-safe: one demo program runs these steps one after another.
#pragma once

#include "CloudAccess/CloudID.h"
#include "Store/Paths.h"
#include "Store/Settings.h"
#include "demo/DemoConfig.h"

#include <filesystem>
#include <string>

namespace tarvel::demo {

class DemoServers;

inline constexpr const char* kEmail = "demo@localhost";
inline constexpr const char* kFolderName = "Demo Drive";
// The OAuth client the demo's sign-in belongs to (the local OAuth server knows only it).
inline constexpr const char* kClientID = "tarveldrive-demo";

// The demo's identity: a fixed slot, so a later start finds what an earlier one made.
CloudID cloud();

// Whether a cloud other than the demo is configured: listed in the settings, with a
// store that holds an account row. Stores that do not exist are not created.
bool otherCloudReady(const Settings& settings, const Paths& paths);

// Removes the demo's local state: its store files and its staging, scratch and chunk
// folders. Missing ones are fine; other errors are thrown.
void clearLocal(const Paths& paths);

// Takes the demo out: its entry in the cloud list, its configuration with the sign-in
// kept beside it, and its local state.
void forget(Settings& settings, const Paths& paths, const DemoConfig& demoConfig);

// Connects the demo to the running local servers, puts the sample files (the tree
// of `samples`) into its drive folder and lists it in the settings, last, so the file
// system never sees half a demo. The configuration must already be the demo's
// (DemoConfig written and named by TARVELDRIVE_CONFIG). Throws what the secret store,
// the store, the account set-up and the sample copy throw.
void connect(DemoServers& servers, const std::filesystem::path& samples, Settings& settings, const Paths& paths,
             const DemoConfig& demoConfig);

}  // namespace tarvel::demo
