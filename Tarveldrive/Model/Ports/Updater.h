// Port: the software updater. It finds new releases and, when it can install them
// itself, offers an install-now handler and asks before relaunching; the model's
// AutoUpdater decides when (only while the drive is idle, after unmounting it).
//
// The updater calls its delegate on the main thread. Implementations that leave
// installing to the system's package manager never offer an install handler; they
// only tell the user a release is out.
#pragma once

#include <functional>
#include <string>

namespace tarvel::app {

class Updater {
public:
    class Delegate {
    public:
        virtual ~Delegate() = default;
        // An update is ready; `install` installs it now and relaunches the program.
        virtual void willInstallOnQuit(const std::string& version, std::function<void()> install) = 0;
        // The program is about to be relaunched by the updater.
        virtual void willRelaunch() = 0;
        // Whether to hold back the relaunch after an install; `resume` lets it go on.
        virtual bool shouldPostponeRelaunch(std::function<void()> resume) = 0;
        // The install was abandoned.
        virtual void installAborted() = 0;
    };

    virtual ~Updater() = default;
    virtual void setDelegate(Delegate* delegate) = 0;
    // Begins the periodic checks (model start).
    virtual void start() = 0;
    // Checks at once (the about pane's button).
    virtual void checkNow() = 0;
    // The "download and install automatically" setting.
    virtual bool automaticallyDownloads() const = 0;
};

}  // namespace tarvel::app
