#include "Tarveldrive/App/QtPrompts.h"

#include "Tarveldrive/Model/Runtime/AppLog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <memory>

namespace tarvel::app {

namespace {

std::unique_ptr<QMessageBox> box(const std::string& text, const std::string& informative) {
    auto b = std::make_unique<QMessageBox>(QMessageBox::Warning, QStringLiteral("tarvel drive"),
                                           QString::fromStdString(text));
    if (!informative.empty()) b->setInformativeText(QString::fromStdString(informative));
    b->setStandardButtons(QMessageBox::Ok);
    return b;
}

}  // namespace

void QtPrompts::run(std::unique_ptr<QMessageBox> b) {
    // Modal over the whole application and returning once dismissed: what the caller
    // does next (the settings window after "turn it on") comes only then, so one
    // window at a time comes forward.
    b->setWindowModality(Qt::ApplicationModal);
    actions_.attach(b.get());
    b->show();
    b->raise();
    b->activateWindow();
    b->exec();
    appLog().info("alert dismissed");
}

void QtPrompts::showError(const std::string& title, const std::string& message) {
    if (program_.quitting()) return;
    appLog().info("error alert shown");
    run(box(title, message));
}

void QtPrompts::showAlert(const std::string& message) {
    if (program_.quitting()) return;
    appLog().info("alert shown");
    run(box(message, ""));
}

QMessageBox* QtPrompts::confirmationBox(const Confirmation& question) {
    auto* b = new QMessageBox(QMessageBox::Question, QStringLiteral("tarvel drive"),
                              QString::fromStdString(question.message));
    b->setInformativeText(QString::fromStdString(question.informative));
    for (size_t i = 0; i < question.buttons.size(); ++i) {
        // Roles keep the buttons in the question's order: the last one is the way out.
        const bool last = i + 1 == question.buttons.size();
        QPushButton* button = b->addButton(QString::fromStdString(question.buttons[i]),
                                           last ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
        button->setObjectName(QStringLiteral("button-%1").arg(i));
        if (i == question.returnButton) b->setDefaultButton(button);
        if (last) b->setEscapeButton(button);
    }
    return b;
}

size_t QtPrompts::ask(const Confirmation& question, QWidget* parent, const AppActions* actions) {
    std::unique_ptr<QMessageBox> b(confirmationBox(question));
    if (parent) b->setParent(parent, b->windowFlags());
    if (actions) actions->attach(b.get());
    appLog().info("confirmation shown");
    b->exec();
    size_t chosen = question.buttons.size();
    for (size_t i = 0; i < question.buttons.size(); ++i)
        if (b->clickedButton() && b->clickedButton()->objectName() == QStringLiteral("button-%1").arg(i)) chosen = i;
    appLog().info("confirmation answered {}", pub(chosen));
    return chosen;
}

size_t QtPrompts::confirm(const Confirmation& question) { return ask(question, nullptr, &actions_); }

void QtPrompts::openSettings(const std::string& pane) {
    program_.openSettings(pane);
}

}  // namespace tarvel::app
