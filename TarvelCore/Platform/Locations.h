// Where an installation keeps its files on this machine.
//
// The XDG base directories decide the four roots; TARVELDRIVE_HOME, when set and
// not empty, puts all four under one folder (tests, portable use):
//   data     $XDG_DATA_HOME/tarveldrive   (~/.local/share/tarveldrive)   or $TARVELDRIVE_HOME/data
//   cache    $XDG_CACHE_HOME/tarveldrive  (~/.cache/tarveldrive)         or $TARVELDRIVE_HOME/cache
//   config   $XDG_CONFIG_HOME/tarveldrive (~/.config/tarveldrive)        or $TARVELDRIVE_HOME/config
//   runtime  $XDG_RUNTIME_DIR/tarveldrive (else the cache root's "run")  or $TARVELDRIVE_HOME/run
// Relative XDG values are ignored, as the base-directory rules require.
// A pure function of the environment: safe from any thread; nothing is created.
#pragma once

#include <filesystem>

namespace tarvel {

struct Locations {
    std::filesystem::path data;
    std::filesystem::path cache;
    std::filesystem::path config;
    std::filesystem::path runtime;

    // The roots for the current environment.
    static Locations current();

    // The default mount point of the drive, "~/Tarvel Drive", shared by every program.
    static std::filesystem::path defaultMountPoint();

    // The user's home folder: $HOME, else the password database.
    static std::filesystem::path home();
};

// Creates `dir` and its missing parents with mode 0700. An existing folder is fine
// (its mode is left alone). Throws std::filesystem::filesystem_error on failure.
void createPrivateDirectories(const std::filesystem::path& dir);

}  // namespace tarvel
