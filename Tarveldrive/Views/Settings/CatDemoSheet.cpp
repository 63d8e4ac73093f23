#include "Tarveldrive/Views/Settings/CatDemoSheet.h"

#include "Tarveldrive/Views/Controls/PrimaryButton.h"
#include "Tarveldrive/Views/Decor/Petals.h"
#include "Tarveldrive/Views/Settings/SettingsLayout.h"
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tarvel::app::views {

namespace {

// The cat, drawn: a round head with two ears and eyes.
class CatPicture : public QWidget {
public:
    CatPicture() { setFixedSize(120, 134); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(themed(colours::ink));
        QPainterPath ears;
        ears.moveTo(22, 50);
        ears.lineTo(30, 12);
        ears.lineTo(52, 38);
        ears.moveTo(98, 50);
        ears.lineTo(90, 12);
        ears.lineTo(68, 38);
        p.drawPath(ears);
        p.drawEllipse(QRectF(14, 30, 92, 84));
        p.setBrush(themed(colours::petal));
        p.drawEllipse(QRectF(38, 62, 12, 14));
        p.drawEllipse(QRectF(70, 62, 12, 14));
    }
};

}  // namespace

CatDemoSheet::CatDemoSheet(SettingsServices& services, SettingsProgram& program, QWidget* window)
    : QDialog(window), demo_(services, program, [this] { done(0); }) {
    setWindowModality(Qt::WindowModal);
    setObjectName("cat-demo");
    setFixedWidth(540);
    // The decor first: the card's rows stand in front of it.
    backdrop_ = new SettingsBackdrop(this);
    petals_ = new Petals(10, this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(18);
    auto* top = new QHBoxLayout;
    top->setSpacing(20);
    top->addWidget(new CatPicture);
    auto* bubble = new QVBoxLayout;
    bubble->setSpacing(8);
    auto* headline = new QLabel(CatDemo::headline);
    headline->setFont(textFont(26, QFont::Normal, false, -0.91));
    bubble->addWidget(headline);
    auto* body = new QLabel(CatDemo::body);
    body->setWordWrap(true);
    body->setFont(textFont(13.5));
    bubble->addWidget(body);
    top->addLayout(bubble, 1);
    column->addLayout(top);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    auto* skip = plainButton("skip", [this] { demo_.skip(); });
    skip->setObjectName("demo-skip");
    buttons->addWidget(skip);
    auto* go = new PrimaryButton("show me around", false, false, true, [this] { demo_.showMeAround(); });
    go->setObjectName("demo-go");
    buttons->addWidget(go);
    column->addLayout(buttons);
}

void CatDemoSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (arrived_) return;
    arrived_ = true;
    demo_.arrived();
}

void CatDemoSheet::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    backdrop_->setGeometry(rect());
    petals_->setGeometry(rect());
}

}  // namespace tarvel::app::views
