#include "Tarveldrive/Model/Theme/Motion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarvel::app {

double Spring::progress(double seconds) const {
    const double t = seconds - delay;
    if (t <= 0) return 0;
    if (response <= 0) return 1;
    const double omega = 2 * std::numbers::pi / response;
    const double zeta = std::max(dampingFraction, 0.0);
    if (zeta >= 1) return 1 - std::exp(-omega * t) * (1 + omega * t);
    const double damped = omega * std::sqrt(1 - zeta * zeta);
    const double envelope = std::exp(-zeta * omega * t);
    return 1 - envelope * (std::cos(damped * t) + zeta * omega / damped * std::sin(damped * t));
}

double Spring::settleTime() const {
    if (response <= 0) return delay;
    const double omega = 2 * std::numbers::pi / response;
    const double zeta = std::clamp(dampingFraction, 0.05, 1.0);
    // The envelope bounds the swing; a thousandth of the way is at rest on screen.
    return delay + std::log(1000.0 * 2) / (zeta * omega);
}

double EaseOut::progress(double seconds) const {
    const double t = seconds - delay;
    if (t <= 0) return 0;
    if (duration <= 0 || t >= duration) return 1;
    const double u = 1 - t / duration;
    return 1 - u * u;
}

double TimingCurve::progress(double seconds) const {
    if (seconds <= 0) return 0;
    if (duration <= 0 || seconds >= duration) return 1;
    const double x = seconds / duration;
    auto bezier = [](double a, double b, double s) {
        const double u = 1 - s;
        return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
    };
    // The curve's x grows with s, so bisection finds the s of this x.
    double lo = 0, hi = 1, s = x;
    for (int i = 0; i < 40; ++i) {
        s = (lo + hi) / 2;
        if (bezier(x1, x2, s) < x) lo = s;
        else hi = s;
    }
    return bezier(y1, y2, s);
}

namespace {
constexpr Spring kWindowSpring{0.32, 0.8};
constexpr EaseOut kWindowReduced{0.12};
}  // namespace

double WindowMotion::progress(double seconds) const {
    return reduce ? kWindowReduced.progress(seconds) : kWindowSpring.progress(seconds);
}

double WindowMotion::settleTime() const { return reduce ? kWindowReduced.duration : kWindowSpring.settleTime(); }

}  // namespace tarvel::app
