// A desktop notification through the session's notification service
// (org.freedesktop.Notifications on the session bus). Sent without waiting for an
// answer; with no service running it is dropped. Main thread only.
#pragma once

#include <string>

namespace tarvel::app {

void showDesktopNotification(const std::string& title, const std::string& text);

}  // namespace tarvel::app
