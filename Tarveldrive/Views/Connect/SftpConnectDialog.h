// The SFTP connect sheet over a SftpConnectModel: the form (adding or editing), the
// host-key trust prompt in its place while a key waits for the user, the message and
// the buttons. It only shows the model and forwards input.
// Main thread only.
#pragma once

#include "Tarveldrive/Model/Connect/SftpConnectModel.h"
#include "Tarveldrive/Views/Connect/ConnectWidgets.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QPushButton;

namespace tarvel::app::views {

class ErrorText;
class FileChooser;
class PrimaryButton;

class SftpConnectDialog : public ConnectDialog {
public:
    // "choose key…" asks `files` for the private key. REQUIRES: `files` outlives the sheet.
    SftpConnectDialog(std::shared_ptr<SftpConnectModel> model, std::function<void()> cancel, FileChooser& files,
                      QWidget* parent = nullptr);
    void refresh();

    QLineEdit* hostField() const { return host_; }
    QLineEdit* portField() const { return port_; }
    PrimaryButton* mainButton() const { return main_; }
    QLabel* heading() const { return heading_; }
    QLabel* keyLine() const { return keyLine_; }
    QLabel* previousKeyLine() const { return previousKeyLine_; }
    QLabel* checkText() const { return checkText_; }
    QPushButton* cancelButton() const { return cancel_; }
    // Editing: "different user or server? add it as a new server".
    QPushButton* addLikeButton() const { return addLike_; }

private:
    std::shared_ptr<SftpConnectModel> model_;
    QWidget* form_;
    QWidget* prompt_;
    QLineEdit* name_;
    QWidget* edit_;
    QLabel* login_;
    QLabel* savedFolder_;
    QPushButton* addLike_;
    QLineEdit* host_;
    QLineEdit* port_;
    QLineEdit* user_;
    QLineEdit* password_;
    QLineEdit* passphrase_;
    QLineEdit* folder_;
    QPushButton* keyMode_;
    QPushButton* passwordMode_;
    QLabel* keyName_;
    QWidget* keyRow_;
    QLabel* heading_;
    QLabel* keyLine_;
    QLabel* previousKeyLine_;
    QLabel* checkText_;
    ErrorText* error_;
    QPushButton* back_;
    QPushButton* cancel_;
    PrimaryButton* main_;
};

}  // namespace tarvel::app::views
