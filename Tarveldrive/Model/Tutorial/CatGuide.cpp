#include "Tarveldrive/Model/Tutorial/CatGuide.h"

#include "Tarveldrive/Model/Tutorial/VersionOrder.h"

#include <algorithm>

namespace tarvel::app {

namespace {

constexpr ScreenRect kNoScreen{0, 0, 1440, 900};

}  // namespace

CatGuide::CatGuide(Parts parts) : parts_(std::move(parts)) {
    // The panels draw the error line and the upload's progress: a change re-fits them.
    redraw_.push_back(error.observe([this](const auto&) {
        if (panels_) relayoutSoon();
    }));
    redraw_.push_back(sending.observe([this](const auto&) {
        if (panels_) relayoutSoon();
    }));
}

CatGuide::~CatGuide() {
    *alive_ = false;
    stopTimers();
    if (selfCloseTimer_) parts_.queue->cancel(selfCloseTimer_);
}

std::vector<Screen> CatGuide::screens() const {
    return parts_.windows ? parts_.windows->screens() : std::vector<Screen>{};
}

void CatGuide::track(const std::string& event, nlohmann::json properties) {
    parts_.world->track(event, properties);
}

void CatGuide::sound(const std::string& name, const std::string& ext) {
    parts_.world->playSound(name, ext);
}

std::set<std::string> CatGuide::seenLessons() const {
    std::set<std::string> seen;
    const auto stored = parts_.defaults->suite().object("lessonsSeen");
    if (stored && stored->is_array())
        for (const auto& v : *stored)
            if (v.is_string()) seen.insert(v.get<std::string>());
    return seen;
}

void CatGuide::addSeen(const std::string& id) {
    auto seen = seenLessons();
    seen.insert(id);
    parts_.defaults->set("lessonsSeen", nlohmann::json(std::vector<std::string>(seen.begin(), seen.end())));
}

void CatGuide::resetTracking() {
    error.set(std::nullopt);
    opened.set(false);
    sending.set(Sending{});
    tracking.uploadId.reset();
    tracking.uploadCloud.reset();
    tracking.dropIds.clear();
    tracking.fileId.reset();
    tracking.landedAt.reset();
    parts_.sample->trailsOff(*this);
}

void CatGuide::relayoutSoon() {
    std::weak_ptr<bool> alive = alive_;
    parts_.queue->post([this, alive] {
        if (!alive.expired()) placeBar();
    });
}

std::vector<Lesson> CatGuide::availableLessons() const {
    std::vector<Lesson> out;
    for (const auto& l : lessonTable())
        if (l.available && l.available(*this)) out.push_back(l);
    return out;
}

void CatGuide::start(const std::string& lessonId) {
    for (const auto& l : lessonTable())
        if (l.id == lessonId) return start(l);
}

void CatGuide::show(const Lesson& lesson, bool offered) {
    close();
    addSeen(lesson.id);
    resetTracking();
    lesson_ = lesson;
    offering.set(offered);
    index.set(0);
    lessonId.set(lesson.id);
    panels_ = parts_.panels ? parts_.panels->make(offered) : nullptr;
}

void CatGuide::start(const Lesson& lesson) {
    show(lesson, false);
    if (lesson_->begin) lesson_->begin(*this);
    go(0);
    placeBar();
    if (!panels_) return;
    const ScreenPoint m = parts_.pointer ? parts_.pointer->location() : ScreenPoint{};
    bool right = catOnRight.get();
    catAt_ = catOrigin(m, size_, screens(), right);
    catOnRight.set(right);
    alpha_ = 1;
    panels_->placeCat(catAt_, size_, alpha_);
    std::weak_ptr<bool> alive = alive_;
    stillFrames_ = 0;
    postFollow();
    postTick();
}

void CatGuide::offer(const Lesson& lesson) {
    show(lesson, true);
    sound("meow", "wav");
    beat.set(beat.get() + 1);
    track("lesson_offered", {{"lesson", lesson.id}});
    placeBar();
    if (!panels_) return;
    const auto all = screens();
    const ScreenRect area = all.empty() ? kNoScreen : all.front().available;
    // The top right of the primary screen, just below its top panel.
    catAt_ = {area.right() - size_.width - 260, area.y + 4};
    panels_->placeCat(catAt_, size_, 1);
}

void CatGuide::stopTimers() {
    if (followTimer_) parts_.queue->cancel(followTimer_);
    if (tickTimer_) parts_.queue->cancel(tickTimer_);
    followTimer_ = tickTimer_ = 0;
    motion_.reset();
}

void CatGuide::postTick() {
    // On the beat's grid: the cat's frames keep to it too, so the tick shares their
    // wake-ups instead of adding its own.
    std::weak_ptr<bool> alive = alive_;
    tickTimer_ = parts_.queue->postAt(beatAfter(parts_.queue->clock().now(), tickInterval), [this, alive] {
        if (!alive.expired()) tick();
    });
}

void CatGuide::postFollow() {
    std::weak_ptr<bool> alive = alive_;
    followTimer_ = parts_.queue->postAfter(followInterval, [this, alive] {
        if (!alive.expired()) follow();
    });
}

bool CatGuide::rest() {
    if (!parts_.pointer) return false;
    std::weak_ptr<bool> alive = alive_;
    motion_ = parts_.pointer->watchMotion([this, alive] {
        // A move arrives as many events; the first wakes the follow, on the next turn
        // of the queue, since the watch cannot go inside its own callback.
        if (alive.expired() || !motion_ || wakePosted_) return;
        wakePosted_ = true;
        parts_.queue->post([this, alive] {
            if (alive.expired()) return;
            wakePosted_ = false;
            if (motion_) wake();  // unless stopped meanwhile
        });
    });
    return motion_ != nullptr;
}

void CatGuide::wake() {
    motion_.reset();
    stillFrames_ = 0;
    follow();
}

void CatGuide::close(const std::optional<std::string>& reason) {
    if (!panels_) return;
    if (reason && lesson_) {
        const LessonStep* s = step();
        track(*reason == "done" ? "lesson_done" : "lesson_closed",
              {{"lesson", lesson_->id}, {"step", s ? s->id : std::string()}});
    }
    stopTimers();
    parts_.sample->stopWatching(*this);
    panels_->hide();
    // Released after this call returns, and only the panels closed here: a lesson
    // started right after keeps its own.
    std::shared_ptr<GuidePanels::Set> closing(panels_.release());
    parts_.queue->post([closing]() mutable { closing.reset(); });
    lesson_.reset();
    lessonId.set(std::nullopt);
}

const LessonStep* CatGuide::step() const {
    if (!lesson_) return nullptr;
    const int i = index.get();
    if (i < 0 || i >= static_cast<int>(lesson_->steps.size())) return nullptr;
    return &lesson_->steps[static_cast<size_t>(i)];
}

bool CatGuide::atLastStep() const {
    if (!lesson_) return true;
    return index.get() == static_cast<int>(lesson_->steps.size()) - 1;
}

void CatGuide::go(int position) {
    if (!lesson_ || position < 0) return;
    const int count = static_cast<int>(lesson_->steps.size());
    // Skips walk forward; the last step is never skipped.
    while (position < count - 1) {
        const auto& s = lesson_->steps[static_cast<size_t>(position)];
        if (!(s.skip && s.skip(*this))) break;
        ++position;
    }
    if (position >= count) return;
    index.set(position);
    beat.set(beat.get() + 1);
    error.set(std::nullopt);
    const auto& s = lesson_->steps[static_cast<size_t>(position)];
    track("lesson_step", {{"lesson", lesson_->id}, {"step", s.id}});
    if (s.enter) s.enter(*this);
    if (!lesson_) return;  // the step's own action closed the lesson
    if (atLastStep()) {
        sound("done", "m4a");
        const int armed = beat.get();
        std::weak_ptr<bool> alive = alive_;
        if (selfCloseTimer_) parts_.queue->cancel(selfCloseTimer_);
        selfCloseTimer_ = parts_.queue->postAfter(selfClose, [this, alive, armed] {
            if (alive.expired()) return;
            selfCloseTimer_ = 0;
            if (beat.get() == armed && shown()) close("done");
        });
    }
    relayoutSoon();
}

void CatGuide::goToStep(const std::string& id) {
    if (!lesson_) return;
    for (size_t i = 0; i < lesson_->steps.size(); ++i)
        if (lesson_->steps[i].id == id) return go(static_cast<int>(i));
}

void CatGuide::primary() {
    if (!lesson_) return;
    if (offering.get()) {
        const Lesson l = *lesson_;
        start(l);
        return;
    }
    if (atLastStep()) {
        close("done");
        return;
    }
    if (const LessonStep* s = step(); s && s->skipTo) {
        for (size_t i = 0; i < lesson_->steps.size(); ++i)
            if (lesson_->steps[i].id == *s->skipTo) return go(static_cast<int>(i));
    }
    go(index.get() + 1);
}

void CatGuide::tick() {
    tickTimer_ = 0;
    if (!panels_) return;
    postTick();
    // A warped pointer moves without a device's report: the tick's reading wakes the
    // resting follow then.
    if (placeBar() != lastPointer_ && motion_) wake();
    if (offering.get() || atLastStep()) return;
    const LessonStep* s = step();
    if (!s) return;
    const int i = index.get();
    if (!(s->done && s->done(*this))) return;
    if (!lesson_ || index.get() != i) return;  // the test moved the lesson itself
    if (i + 1 < static_cast<int>(lesson_->steps.size()) - 1) sound("step", "m4a");
    go(i + 1);
}

void CatGuide::follow() {
    followTimer_ = 0;
    if (!panels_ || offering.get()) return;
    const ScreenPoint m = parts_.pointer ? parts_.pointer->location() : catAt_;
    const bool down = parts_.pointer && parts_.pointer->leftButtonDown();
    const auto all = screens();
    bool right = catOnRight.get();
    const ScreenPoint target = catOrigin(m, size_, all, right);
    catOnRight.set(right);
    const FollowFrame f = followStep(catAt_, alpha_, target, m, down, all);
    const bool still = !f.moved && !f.alphaChanged && !down && m == lastPointer_;
    lastPointer_ = m;
    stillFrames_ = still ? stillFrames_ + 1 : 0;
    if (stillFrames_ < restAfterStillFrames || !rest()) postFollow();
    if (!f.moved && !f.alphaChanged) return;  // a still pointer costs no window work
    catAt_ = f.origin;
    alpha_ = f.alpha;
    panels_->placeCat(catAt_, size_, alpha_);
}

ScreenPoint CatGuide::placeBar() {
    if (!panels_) return {};
    const auto all = screens();
    const ScreenPoint m = parts_.pointer ? parts_.pointer->location() : ScreenPoint{};
    const Screen* s = screenUnder(all, m);
    const PanelSize fitted = panels_->fit(s ? s->available : ScreenRect{});
    if (fitted == size_) return m;
    size_ = fitted;
    panels_->placeCat(catAt_, size_, alpha_);
    return m;
}

std::optional<Lesson> CatGuide::nextLesson() const {
    if (!lesson_) return std::nullopt;
    const auto seen = seenLessons();
    for (const auto& l : lessonTable()) {
        if (l.id == lesson_->id || seen.count(l.id)) continue;
        if (l.available && l.available(*this)) return l;
    }
    return std::nullopt;
}

std::optional<std::string> CatGuide::addFromName() const {
    std::set<std::string> words;
    for (auto p : parts_.world->addFromProviders()) words.insert(p == CloudProvider::google ? "google drive" : "dropbox");
    if (words.size() != 1) return std::nullopt;
    return *words.begin();
}

std::string CatGuide::connectedKinds() const {
    const auto providers = parts_.world->connectedProviders();
    std::vector<std::string> words;
    for (auto [p, word] : {std::pair{CloudProvider::google, "google drive"}, std::pair{CloudProvider::dropbox, "dropbox"}})
        if (std::find(providers.begin(), providers.end(), p) != providers.end()) words.emplace_back(word);
    if (words.empty()) return "cloud";
    std::string out = words[0];
    for (size_t i = 1; i < words.size(); ++i) out += " or " + words[i];
    return out;
}

void CatGuide::offerNew(bool launching) {
    const std::string current = parts_.world->version();
    const bool onboarded = parts_.defaults->boolean("onboarded");
    const auto stored = parts_.defaults->suite().object("lastVersionRun");
    const std::string previous = stored && stored->is_string() ? stored->get<std::string>() : onboarded ? "0" : current;
    parts_.defaults->set("lastVersionRun", current);
    if (!launching || !onboarded) return;
    if (shown() || parts_.world->onboardingOpen()) return;
    const auto seen = seenLessons();
    for (const auto& l : lessonTable()) {
        if (!l.since) continue;
        if (compareVersions(*l.since, previous) <= 0) continue;
        if (compareVersions(*l.since, current) > 0) continue;
        if (seen.count(l.id)) continue;
        if (!(l.available && l.available(*this))) continue;
        offer(l);
        return;
    }
}

}  // namespace tarvel::app
