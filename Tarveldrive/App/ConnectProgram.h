// What connecting, signing out and the encryption sheets ask of the running program
// beyond the model: where the sheets stand, bringing the windows forward after a
// sign-in, the browser, whether the program is quitting, and the file dialogs. The
// program implements all of it; the tests' fakes implement the same interface.
// Main thread only, except where a call says otherwise.
#pragma once

#include <string>

class QWidget;

namespace tarvel::app {

namespace views {
class FileChooser;
}

class ConnectProgram {
public:
    virtual ~ConnectProgram() = default;
    // The window the sheets and the naming question stand on (the settings window,
    // made when needed); null: they stand alone.
    virtual QWidget* sheetParent() = 0;
    // After a sign-in came back from the browser.
    virtual void bringWindowsFront() = 0;
    // Hands a sign-in address to the browser; false when none could be opened.
    // Called on background.
    virtual bool openInBrowser(const std::string& url) = 0;
    virtual bool quitting() = 0;
    // Where a private key is read from and the recovery key's PDF is written to.
    virtual views::FileChooser& fileChooser() = 0;
};

}  // namespace tarvel::app
