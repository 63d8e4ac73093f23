// SIGTERM and SIGHUP as Qt signals: the handlers only write the signal's number into
// a pipe, and a socket notifier reads it on the main thread, where the quit flow runs
// (the session ending counts as a system quit). Create one, on the main thread.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace tarvel::app {

class SignalPipe : public QObject {
    Q_OBJECT
public:
    explicit SignalPipe(QObject* parent = nullptr);
    ~SignalPipe() override;

Q_SIGNALS:
    void systemQuit(int signal);

private:
    void readable();
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tarvel::app
