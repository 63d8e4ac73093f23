#include "Tarveldrive/App/DialogPrompts.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

namespace tarvel::app {

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

void DialogPrompts::showError(const std::string& title, const std::string& message) {
    if (quitting_ && quitting_()) return;
    auto* box = new QMessageBox(QMessageBox::Warning, text(title), text(title), QMessageBox::Ok);
    box->setInformativeText(text(message));
    box->setAttribute(Qt::WA_DeleteOnClose);
    actions_.attach(box);
    box->open();
}

void DialogPrompts::showAlert(const std::string& message) {
    if (quitting_ && quitting_()) return;
    auto* box = new QMessageBox(QMessageBox::Information, text(message), text(message), QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    actions_.attach(box);
    box->open();
}

size_t DialogPrompts::confirm(const Confirmation& question) {
    QMessageBox box(QMessageBox::Question, text(question.message), text(question.message));
    box.setInformativeText(text(question.informative));
    std::vector<QAbstractButton*> buttons;
    for (const std::string& title : question.buttons) buttons.push_back(box.addButton(text(title), QMessageBox::AcceptRole));
    if (question.returnButton < buttons.size())
        box.setDefaultButton(static_cast<QPushButton*>(buttons[question.returnButton]));
    actions_.attach(&box);
    box.exec();
    for (size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return i;
    return buttons.size();
}

}  // namespace tarvel::app
