/*
 * Runs clips as a chain of one-shot timers and paints the cat from the result. play hands the
 * guide's wish to the clip queue and starts the chain; each frame books the next one, turns the
 * elapsed time into a phase and asks for a repaint. paintEvent draws whatever pose_ and phase_
 * hold, so still and moving frames share one drawing. A booked frame holds this, so the destructor
 * has to cancel it.
 */
#include "Tarveldrive/Views/Tutorial/CatView.h"

#include "Tarveldrive/Model/Tutorial/CatGuide.h"
#include "Tarveldrive/Views/Theme/Theme.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tarvel::app::views {

namespace {

constexpr double kPi = 3.14159265358979;

// With whole cycles the wave is 0 at phase 0 and again at 1, so a looping clip joins without a
// jump.
double wave(double phase, double cycles = 1) {
    return std::sin(phase * 2 * kPi * cycles);
}

}  // namespace

CatView::CatView(MainQueue& queue, QWidget* parent)
    : QWidget(parent), main_(queue), queue_([](const std::string& name) { return catPoseNamed(name).has_value(); }) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

CatView::~CatView() { stopFrames(); }

// Cut down to whole milliseconds: a tick of 500 ms in three frames gives 166.
int CatView::frameInterval() {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(CatGuide::tickInterval / framesPerTick).count());
}

void CatView::scheduleFrame() {
    frameTimer_ = main_.postAt(beatAfter(main_.clock().now(), CatGuide::tickInterval, framesPerTick), [this] {
        // Cleared first: this timer is spent, and frame either books the next or, with no clip
        // left, leaves 0 for animating to report.
        frameTimer_ = 0;
        frame();
    });
}

void CatView::stopFrames() {
    if (frameTimer_) main_.cancel(frameTimer_);
    frameTimer_ = 0;
}

void CatView::showFrame(CatPose pose, double phase) {
    stopFrames();
    pose_ = pose;
    phase_ = phase;
    update();
}

void CatView::play(const std::string& loop, const std::optional<std::string>& once, int beat, bool still) {
    queue_.update(loop, once, beat, still);
    if (const auto clip = queue_.current()) pose_ = catPoseNamed(*clip).value_or(CatPose::idle);
    if (!queue_.playing()) {
        stopFrames();
        phase_ = 0;
        update();
        return;
    }
    // A chain already running keeps its clock, so calling play over and over does not start the
    // clip again from phase 0.
    if (!animating()) {
        clock_.start();
        scheduleFrame();
    }
}

void CatView::frame() {
    const auto clip = queue_.current();
    if (!clip) return;
    scheduleFrame();
    const double length = catClipSeconds(pose_);
    double t = clock_.elapsed() / 1000.0;
    // The queue moves on before the next pose is read. t is then 0, so dividing by the ended
    // clip's length still gives phase 0. Within a clip, 0.5 s of 2 s gives 0.25.
    if (t >= length) {
        queue_.clipEnded();
        clock_.restart();
        t = 0;
        if (const auto next = queue_.current()) pose_ = catPoseNamed(*next).value_or(CatPose::idle);
    }
    phase_ = t / length;
    update();
}

void CatView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The cat is drawn in units of 80 by 87. The smaller ratio keeps its proportions: a 160 by 87
    // widget draws it at scale 1.
    const double s = std::min(width() / 80.0, height() / 87.0);
    p.scale(s, s);
    const QColor ink = themed(colours::ink);
    const QColor paper = themed(colours::paper);
    const QColor blush = QColor(0xF3, 0xB6, 0xCC);
    const double t = phase_;

    // Tail: sways with the phase, swishes fast when delighted.
    const double sway = pose_ == CatPose::delighted ? wave(t, 3) : wave(t);
    QPainterPath tail;
    tail.moveTo(56, 78);
    tail.cubicTo(74, 76, 76, 60 + 6 * sway, 70 + 4 * sway, 48);
    p.setPen(QPen(ink, 5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tail);

    // Body, and a hop when delighted.
    const double hop = pose_ == CatPose::delighted ? -4 * std::abs(wave(t, 2)) : 0;
    // Not undone afterwards, so body, head and sparkles hop together while the tail, drawn before,
    // stays.
    p.translate(0, hop);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(QRectF(22, 50, 36, 34));

    // Paws: the right one lifts to point up at the tray.
    p.drawEllipse(QRectF(26, 78, 10, 7));
    if (pose_ == CatPose::point) {
        const double lift = 4 * wave(t);
        p.save();
        p.translate(50, 58);
        // lift runs from -4 to 4, so the paw swings between -72 and -8 degrees about the point
        // (50, 58).
        p.rotate(-40 + 8 * lift);
        p.drawRoundedRect(QRectF(-3, -22, 7, 24), 3.5, 3.5);
        p.restore();
    } else {
        p.drawEllipse(QRectF(44, 78, 10, 7));
    }

    // Head, tilted when asking.
    p.save();
    p.translate(40, 36);
    if (pose_ == CatPose::ask) p.rotate(-12);
    if (pose_ == CatPose::idle) p.translate(0, 1.2 * wave(t));
    QPainterPath ears;
    ears.moveTo(-20, -6);
    ears.lineTo(-16, -26);
    ears.lineTo(-5, -15);
    ears.closeSubpath();
    ears.moveTo(20, -6);
    ears.lineTo(16, -26);
    ears.lineTo(5, -15);
    ears.closeSubpath();
    p.drawPath(ears);
    p.drawEllipse(QRectF(-21, -19, 42, 36));
    p.setBrush(blush);
    p.drawEllipse(QRectF(-16.5, -21, 5, 8));
    p.drawEllipse(QRectF(11.5, -21, 5, 8));

    // Eyes: blink once in the idle clip, happy arcs when delighted.
    p.setBrush(paper);
    // The eyes are shut for 0.08 of the clip, which is 240 ms of a 3 s clip. That has to stay
    // longer than a frame, or the blink can fall between two frames.
    const bool blink = pose_ == CatPose::idle && t > 0.46 && t < 0.54;
    if (pose_ == CatPose::delighted) {
        p.setPen(QPen(paper, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(-12, -6, 8, 7), 0, 180 * 16);
        p.drawArc(QRectF(4, -6, 8, 7), 0, 180 * 16);
        p.setPen(Qt::NoPen);
    } else if (blink) {
        p.fillRect(QRectF(-11, -2, 7, 1.6), paper);
        p.fillRect(QRectF(4, -2, 7, 1.6), paper);
    } else {
        p.drawEllipse(QRectF(-11, -6, 7, 8));
        p.drawEllipse(QRectF(4, -6, 7, 8));
        p.setBrush(ink);
        const double look = pose_ == CatPose::point ? -1.5 : 0;
        p.drawEllipse(QRectF(-8.5, -4 + look, 3, 4));
        p.drawEllipse(QRectF(6.5, -4 + look, 3, 4));
    }

    // Nose and mouth: open in the meow clip.
    p.setBrush(blush);
    p.drawEllipse(QRectF(-2, 4, 4, 3));
    if (pose_ == CatPose::meow) {
        // The mouth opens from 2 units to 6 at phase 0.25 and stays at 2 through the second half
        // of the clip, where the wave is negative.
        const double open = 2 + 4 * std::max(0.0, wave(t));
        p.setBrush(paper);
        p.drawEllipse(QRectF(-3.5, 8, 7, open));
    } else {
        p.setPen(QPen(paper, 1.2, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(-4, 5, 4, 4), 180 * 16, 180 * 16);
        p.drawArc(QRectF(0, 5, 4, 4), 180 * 16, 180 * 16);
        p.setPen(Qt::NoPen);
    }
    p.restore();

    // Above the head: a question mark, or sparkles.
    if (pose_ == CatPose::ask || pose_ == CatPose::delighted) {
        p.setPen(QPen(ink, 2.2, Qt::SolidLine, Qt::RoundCap));
        QFont f = font();
        f.setPixelSize(14);
        f.setBold(true);
        p.setFont(f);
        if (pose_ == CatPose::ask) {
            p.drawText(QPointF(62, 14 + 2 * wave(t)), QStringLiteral("?"));
        } else {
            for (int i = 0; i < 3; ++i) {
                // 2.1 radians is about a third of a turn, which spreads the three sparkles evenly
                // round a flat ellipse; they go round once a clip.
                const double a = t * 2 * kPi + i * 2.1;
                const QPointF c(40 + 30 * std::cos(a), 12 + 6 * std::sin(a));
                p.drawLine(c - QPointF(3, 0), c + QPointF(3, 0));
                p.drawLine(c - QPointF(0, 3), c + QPointF(0, 3));
            }
        }
    }
}

}  // namespace tarvel::app::views
