// Holds logind's "delay" inhibitor for shutdown while the application runs,
// so that a shutdown waits (up to logind's own limit) for the quit flow to unmount the
// drive. PrepareForShutdown(true) is announced as a system quit; the lock is let go
// once the application is done. Without a system bus or logind nothing happens.
// Main thread only.
#pragma once

#include <QDBusUnixFileDescriptor>
#include <QObject>

namespace tarvel::app {

class ShutdownInhibitor : public QObject {
    Q_OBJECT
public:
    explicit ShutdownInhibitor(QObject* parent = nullptr);
    // Lets the shutdown go on.
    void release();

Q_SIGNALS:
    void systemQuit();

private Q_SLOTS:
    void prepareForShutdown(bool starting);

private:
    QDBusUnixFileDescriptor lock_;
};

}  // namespace tarvel::app
