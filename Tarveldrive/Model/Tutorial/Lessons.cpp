// The three lessons the tutorial teaches, with every step's texts, pose and rules.
#include "Tarveldrive/Model/Texts/ByteCount.h"
#include "Tarveldrive/Model/Texts/PlatformTexts.h"
#include "Tarveldrive/Model/Tutorial/CatGuide.h"

#include <algorithm>

namespace tarvel::app {

namespace {

std::string s(std::string_view v) {
    return std::string(v);
}

std::function<std::string(const CatGuide&)> text(std::string value) {
    return [value](const CatGuide&) { return value; };
}

std::function<Pose(const CatGuide&)> pose(std::string loop, std::optional<std::string> once = std::nullopt) {
    return [loop, once](const CatGuide&) { return Pose{loop, once}; };
}

int64_t connectedCount(const CatGuide& g) {
    return static_cast<int64_t>(g.world().connectedProviders().size());
}

using SampleTest = bool (SampleSteps::*)(CatGuide&);
using SampleAction = void (SampleSteps::*)(CatGuide&);

std::function<bool(CatGuide&)> sampleTest(SampleTest member) {
    return [member](CatGuide& g) { return (g.sample().*member)(g); };
}

std::function<void(CatGuide&)> sampleAction(SampleAction member) {
    return [member](CatGuide& g) { (g.sample().*member)(g); };
}

Lesson basics() {
    using K = Sending::Kind;
    using namespace texts;
    Lesson l;
    l.id = "basics";
    l.title = "show me around";
    l.pitch = "add a file, then find it in " + s(fileManager) + ". one minute.";
    l.available = [](const CatGuide& g) { return connectedCount(g) > 0; };
    l.steps = {
        {"drop", text("drag this video onto the tarvel ↑"), text("the tarvel is in " + s(trayArea) + "."),
         pose("point", "meow"), {}, sampleAction(&SampleSteps::prepare),
         sampleTest(&SampleSteps::dropDone), "done"},
        {"look",
         [](const CatGuide& g) -> std::string {
             switch (g.sending.get().kind) {
                 case K::paused: return "waiting to upload";
                 case K::failed: return "the upload failed";
                 case K::done: return "it's in your " + g.fileCloud.get() + "!";
                 default: return "uploading…";
             }
         },
         [](const CatGuide& g) -> std::string {
             switch (g.sending.get().kind) {
                 case K::paused: return "it goes up by itself once it can.";
                 case K::failed: return "the tarvel in " + s(trayArea) + " says why.";
                 case K::done: return "0 bytes on " + s(thisComputer) + ". now let's find it.";
                 default: return g.fileName.get() + " · " + byteCountText(g.fileSize.get());
             }
         },
         [](const CatGuide& g) {
             return Pose{"idle", g.sending.get().kind == K::done ? std::optional<std::string>("delighted") : std::nullopt};
         },
         {}, {}, sampleTest(&SampleSteps::lookDone), std::nullopt},
        {"finder", text("open " + s(fileManager)), text("from the taskbar or your applications menu."), pose("point"),
         [](CatGuide& g) { return g.world().fileManagerFrontmost(); }, {},
         [](CatGuide& g) { return g.world().fileManagerFrontmost(); }, std::nullopt},
        {"sidebar", text("click “tarvel drive” in the sidebar"), text("left side, with your other places."),
         pose("point"), {}, sampleAction(&SampleSteps::watchTrail),
         sampleTest(&SampleSteps::sidebarDone), std::nullopt},
        {"folder", [](const CatGuide& g) { return "open “" + g.folderPath.get() + "”"; },
         [](const CatGuide& g) { return "that's your " + g.fileCloud.get() + ", right in " + s(fileManager) + "."; },
         pose("point"), {}, {}, sampleTest(&SampleSteps::folderDone), std::nullopt},
        {"open", [](const CatGuide& g) { return "double-click “" + g.fileName.get() + "”"; },
         text("it streams straight from your cloud."), pose("idle", "ask"), {},
         sampleAction(&SampleSteps::stopWatching), sampleTest(&SampleSteps::openDone),
         std::nullopt},
        {"done", text("you did it!"),
         [](const CatGuide& g) -> std::string {
             if (g.opened.get()) return "opened from your cloud, 0 bytes on " + s(thisComputer) + ".";
             if (g.sending.get().kind == K::done) return "your file lives in your " + g.fileCloud.get() + " now.";
             return "find me by the tarvel in " + s(trayArea) + ".";
         },
         pose("idle", "delighted"), {}, sampleAction(&SampleSteps::stopWatching), {}, std::nullopt},
    };
    return l;
}

Lesson addFrom() {
    using namespace texts;
    Lesson l;
    l.id = "add-from";
    l.title = "add files from your cloud";
    l.pitch = "move files already in your cloud into tarvel drive. no upload.";
    l.since = "1.2.0";
    l.available = [](const CatGuide& g) {
        return !g.world().addFromProviders().empty();
    };
    l.begin = [](CatGuide& g) { g.mark = {g.world().addFromStarts(), g.world().addFromFinishes()}; };
    l.steps = {
        {"palette", text("press " + s(paletteHotKey)), text("or click the tarvel in " + s(trayArea) + "."),
         pose("point"), {}, {}, [](CatGuide& g) { return g.world().paletteShown(); }, std::nullopt},
        {"pick",
         [](const CatGuide& g) {
             const auto word = g.addFromName();
             return word ? "choose “add files from " + *word + "…”" : std::string("choose an “add files from…” row");
         },
         text("then press “choose files…”."), pose("point"), {}, {},
         [](CatGuide& g) { return g.world().addFromStarts() > g.mark.first; }, std::nullopt},
        {"browser", text("pick files in your browser"), text("they move in. nothing uploads."), pose("idle"), {}, {},
         [](CatGuide& g) { return g.world().addFromFinishes() > g.mark.second; }, std::nullopt},
        {"done", text("they're in tarvel drive!"), text("moved, not copied. 0 bytes on " + s(thisComputer) + "."),
         pose("idle", "delighted"), {}, {}, {}, std::nullopt},
    };
    return l;
}

Lesson accounts() {
    using namespace texts;
    Lesson l;
    l.id = "accounts";
    l.title = "add another account";
    l.pitch = "a second google drive or dropbox, in its own folder.";
    l.since = "1.2.0";
    l.available = [](const CatGuide& g) {
        const auto p = g.world().connectedProviders();
        return std::any_of(p.begin(), p.end(), [](CloudProvider c) { return c != CloudProvider::sftp; });
    };
    l.begin = [](CatGuide& g) { g.mark = {connectedCount(g), 0}; };
    l.steps = {
        {"settings", text("open settings"), text("press " + s(settingsShortcut) + " or pick it in the tarvel's menu."),
         pose("point"), [](CatGuide& g) { return g.world().settingsShown(); }, {},
         [](CatGuide& g) { return g.world().settingsShown(); }, std::nullopt},
        {"add", text("click “add another account…”"),
         [](const CatGuide& g) { return "under your " + g.connectedKinds() + "."; }, pose("point"), {}, {},
         [](CatGuide& g) { return g.world().adding() || connectedCount(g) > g.mark.first; }, std::nullopt},
        {"signin", text("sign in with the other account"), text("then give it a name."), pose("idle"), {}, {},
         [](CatGuide& g) { return connectedCount(g) > g.mark.first; }, std::nullopt},
        {"done", text("it has its own folder now!"), text("find it in tarvel drive, in " + s(fileManager) + "."),
         pose("idle", "delighted"), {}, {}, {}, std::nullopt},
    };
    return l;
}

}  // namespace

const std::vector<Lesson>& lessonTable() {
    static const std::vector<Lesson> table = {basics(), addFrom(), accounts()};
    return table;
}

}  // namespace tarvel::app
