#include "Tarveldrive/Model/Onboarding/OnboardingFlow.h"

#include "Tarveldrive/Model/Texts/PlatformTexts.h"

namespace tarvel::app {

namespace {

std::string s(std::string_view v) {
    return std::string(v);
}

}  // namespace

const char* OnboardingFlow::setUpHint = "connect google drive, dropbox or an sftp server there, then switch the drive on.";
const char* OnboardingFlow::privacyLine =
    "tarvel drive only sees its own folder. the rest of your google drive or dropbox stays invisible to it. an "
    "sftp server shows only the folder you pick.";

OnboardingFlow::OnboardingFlow(World& world, Frame& frame, Step first, bool muted)
    : world_(world), frame_(frame), step_(first), muted_(muted) {}

std::optional<OnboardingFlow::Step> OnboardingFlow::stepOf(int raw) {
    if (raw < 0 || raw >= pageCount) return std::nullopt;
    return static_cast<Step>(raw);
}

std::string OnboardingFlow::name(Step step) {
    switch (step) {
        case Step::drive: return "drive";
        case Step::drop: return "drop";
        case Step::open: return "open";
        case Step::addFrom: return "addFrom";
        case Step::signIn: return "signIn";
    }
    return {};
}

bool OnboardingFlow::move(int delta) {
    const long target = static_cast<long>(step_) + delta;
    if (target < 0 || target >= pageCount) return false;
    if (target != static_cast<long>(step_)) {
        step_ = static_cast<Step>(target);
        sendStep();
    }
    return true;
}

void OnboardingFlow::sendStep() {
    world_.track("onboarding_step", {{"step", name(step_)}, {"replay", world_.onboarded()}});
}

void OnboardingFlow::appeared() {
    sendStep();
}

void OnboardingFlow::disappeared() {
    if (!world_.onboarded() && !finished_) world_.track("onboarding_closed", {{"step", name(step_)}});
}

void OnboardingFlow::setUpInSettings() {
    finished_ = true;
    frame_.openSettings("general");
    close();
}

void OnboardingFlow::done() {
    close();
}

void OnboardingFlow::close() {
    frame_.closeOnboarding();
}

void OnboardingFlow::toggleTheme(bool darkScheme) {
    world_.setTheme(darkScheme ? "light" : "night");
    const std::string now = world_.currentTheme();
    world_.track("feature_used", {{"feature", "theme"}, {"value", now}, {"source", "onboarding"}});
}

void OnboardingFlow::toggleMusic() {
    muted_ = !muted_;
    frame_.setOnboardingMuted(muted_);
    world_.track("feature_used", {{"feature", "onboarding_music"}, {"value", muted_ ? "off" : "on"}});
}

std::string OnboardingFlow::counter() const {
    return std::to_string(static_cast<int>(step_) + 1) + " / " + std::to_string(pageCount);
}

std::vector<OnboardingFlow::Dot> OnboardingFlow::dots() const {
    std::vector<Dot> out;
    for (int i = 0; i < pageCount; ++i) {
        const int current = static_cast<int>(step_);
        if (i == current)
            out.push_back({22, Dot::Tone::current});
        else
            out.push_back({7, i < current ? Dot::Tone::before : Dot::Tone::after});
    }
    return out;
}

std::optional<std::string> OnboardingFlow::connectedLabel() const {
    if (!world_.onboarded()) return std::nullopt;
    const auto clouds = world_.connectedClouds();
    if (clouds.empty()) return std::nullopt;
    std::string label = "connected: ";
    for (size_t i = 0; i < clouds.size(); ++i) {
        if (i) label += ", ";
        label += clouds[i].email ? *clouds[i].email : clouds[i].name;
    }
    return label;
}

std::string OnboardingFlow::musicTooltip() const {
    return muted_ ? "play music" : "mute music";
}

OnboardingFlow::PageText OnboardingFlow::pageText(Step step) {
    using namespace texts;
    switch (step) {
        case Step::drive:
            return {"terabytes in " + s(fileManager) + ", *zero bytes* on " + s(thisComputer) + ".",
                    "tarvel drive puts your google drive or dropbox in " + s(fileManager) +
                        "'s sidebar. files look and act local, but take no space until you open them."};
        case Step::drop:
            return {"drag it in. *that's it.*",
                    "drop files on the tarvel in " + s(trayArea) + ", or into the drive's folder in " + s(fileManager) +
                        ". they upload in the background, pick up after sleep, and leave " + s(thisComputer) + "."};
        case Step::open:
            return {"opens *instantly*, in any app.",
                    "a 40 gb clip starts playing straight from your drive. only the parts an app reads are fetched, "
                    "then cleared."};
        case Step::addFrom:
            return {"already in your cloud? *move it in.*",
                    "files you already keep in google drive or dropbox move into tarvel drive in a click: no upload, "
                    "nothing copied. press " +
                        s(paletteHotKey) + " and pick your cloud under “add”."};
        case Step::signIn:
            return {"connect your *cloud*",
                    "your files live in your own google drive or dropbox, in a folder called tarvel drive, or on your "
                    "sftp server, in the folder you pick."};
    }
    return {};
}

std::vector<OnboardingFlow::Feature> OnboardingFlow::features() {
    using namespace texts;
    return {
        {"play.fill", "double-click, it streams",
         "every app reads just the parts it needs. nothing piles up on " + s(thisComputer) + "."},
        {"magnifyingglass", "find anything with " + s(paletteHotKey), "search your whole drive from any app."},
        {"arrow.down.doc.fill", "drop to add", "drag files onto the tarvel in " + s(trayArea) + "."},
        {"lock.fill", "end-to-end encryption", "optional. your cloud only ever sees scrambled bytes."},
    };
}

}  // namespace tarvel::app
