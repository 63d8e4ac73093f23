// SIGTERM and SIGHUP as a quit, from the program's first moment on.
//
// `install`, first thing in main and before any thread exists, sets handlers that only
// note the signal and write its number into a pipe, and unblocks the two signals (a
// launcher may hand them down blocked, and a blocked SIGTERM would never quit us).
// Until the event loop runs, start-up asks `caught` between its slow steps and waits
// with `waitFor`: a signal then ends the program as a quit before start-up, with
// nothing of the drive touched. Once the loop runs, a SignalPipe object reads the pipe
// on the main thread and emits `systemQuit`, where the quit flow runs (the session
// ending counts as a system quit). Create the object on the main thread.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <chrono>
#include <memory>

namespace tarvel::app {

class SignalPipe : public QObject {
    Q_OBJECT
public:
    // Sets the handlers (again after a SignalPipe restored the defaults). False when no
    // pipe could be made: the signals then keep their default actions.
    static bool install();
    // A SIGTERM or SIGHUP came since `install`. Any thread.
    static bool caught();
    // Waits until a signal comes or `limit` has passed; true when one came (also
    // before the call).
    static bool waitFor(std::chrono::milliseconds limit);

    // Installs the handlers when main did not.
    explicit SignalPipe(QObject* parent = nullptr);
    // Gives the two signals their default actions back.
    ~SignalPipe() override;

Q_SIGNALS:
    void systemQuit(int signal);

private:
    void readable();
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tarvel::app
