// The running copy's shell: it answers newer launches (their URLs and file-manager
// verbs, or "come forward"), routes "tarveldrive:" URLs, sends the crash reports an
// earlier run left, and quits through the quit flow (Ctrl+Q, SIGTERM/SIGHUP and
// logind's shutdown announcement, the last three as a system quit).
//
// Lives on the main thread for the life of the QApplication; requests from the
// instance socket are carried to the main thread before they are handled.
#pragma once

#include "Tarveldrive/App/PlaceholderWindow.h"
#include "Tarveldrive/App/ShutdownInhibitor.h"
#include "Tarveldrive/App/SignalPipe.h"
#include "Tarveldrive/Desktop/Analytics/HttpAnalyticsTransport.h"
#include "Tarveldrive/Desktop/Instance/UnixInstanceChannel.h"
#include "Tarveldrive/Model/Analytics/Analytics.h"
#include "Tarveldrive/Model/Shell/QuitFlow.h"
#include "Tarveldrive/Model/Shell/UrlRouter.h"

#include <QObject>

#include <filesystem>
#include <memory>

namespace tarvel::app {

class AppShell : public QObject {
    Q_OBJECT
public:
    // REQUIRES: `channel` has been claimed by this process.
    AppShell(UnixInstanceChannel& channel, std::filesystem::path crashFolder, bool quietLaunch);
    ~AppShell() override;

    // Start-up, once: listens for newer launches, sends earlier crash reports, shows
    // the window.
    void startUp();
    // A request of this launch or a newer one.
    void handle(const InstanceRequest& request);
    // A quit asked by the user (false) or by the session ending (true).
    void requestQuit(bool systemQuit);

private:
    void finish();

    UnixInstanceChannel& channel_;
    std::filesystem::path crashFolder_;
    bool quiet_;
    bool launched_ = false;
    HttpAnalyticsTransport transport_;
    Analytics analytics_;
    UrlRouter router_;
    QuitFlow quitFlow_;
    std::unique_ptr<PlaceholderWindow> window_;
    SignalPipe signals_;
    ShutdownInhibitor inhibitor_;
};

}  // namespace tarvel::app
