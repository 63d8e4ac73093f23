// The model's main queue inside a Qt event loop: work posted from another thread and
// a timer with nothing else going on both run, in order, on the loop's thread.
#include "Tarveldrive/App/QueuePump.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <string>
#include <thread>
#include <vector>

namespace tarvel::app {
namespace {

using namespace std::chrono_literals;

TEST(QueuePump, RunsPostsFromOtherThreadsAndTimersInTheQtLoop) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    MainQueue queue;
    QueuePump pump(queue);
    std::vector<std::string> ran;
    const auto loopThread = std::this_thread::get_id();
    bool onLoopThread = true;

    queue.postAfter(50ms, [&] {
        ran.push_back("timer");
        QCoreApplication::quit();
    });
    std::thread([&] {
        queue.post([&] {
            onLoopThread = onLoopThread && std::this_thread::get_id() == loopThread;
            ran.push_back("posted");
        });
    }).join();
    // Only a failing test gets here: nothing woke the loop for the timer.
    QTimer::singleShot(30s, &application, [&] {
        ran.push_back("limit");
        QCoreApplication::quit();
    });
    QCoreApplication::exec();

    EXPECT_EQ(ran, (std::vector<std::string>{"posted", "timer"}));
    EXPECT_TRUE(onLoopThread);
}

}  // namespace
}  // namespace tarvel::app
