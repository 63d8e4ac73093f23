// The window the application shows until the settings window exists: it says the
// drive is running. Closing it hides it; the program keeps running. Main thread only.
#pragma once

#include <QWidget>

namespace tarvel::app {

class PlaceholderWindow : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderWindow(QWidget* parent = nullptr);
    // Shows the window and brings it in front of the others.
    void bringForward();
};

}  // namespace tarvel::app
