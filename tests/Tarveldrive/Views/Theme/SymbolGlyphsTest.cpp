// Every symbol the application names draws a glyph of the icon font it ships: the
// names are read from the sources themselves (and from the model's tables of rows),
// mapped as the views map them, and shaped with the installed font; a name the font
// lacks would come out as its letters, or as nothing.
#include "Tarveldrive/Model/Onboarding/IllustrationTexts.h"
#include "Tarveldrive/Model/Onboarding/OnboardingFlow.h"
#include "Tarveldrive/Model/Settings/SettingsNav.h"
#include "Tarveldrive/Model/Theme/SymbolNames.h"
#include "Tarveldrive/Views/Theme/Fonts.h"
#include "support/BuildPaths.h"

#include <QFontInfo>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

using namespace tarvel::app;
using namespace tarvel::app::views;

namespace {

namespace fs = std::filesystem;

// Where each symbol name was found, for the failure message.
using Uses = std::map<std::string, std::string>;

void note(Uses& uses, const std::string& name, const std::string& where) {
    if (!name.empty()) uses.emplace(name, where);
}

// A dotted lower-case literal that is a file name or a reverse-domain name, not a symbol.
bool notASymbol(const std::string& literal) {
    static const std::regex other(R"(^(com|org|fuse)\..*|.*tarveldrive.*|.*\.(pid|sock|desktop|mov|txt|wav|json)$)");
    return std::regex_match(literal, other);
}

// The symbol names one source file uses: every dotted name anywhere, and every
// literal in the places a symbol goes (the symbol functions, the icon and symbol
// fields, a palette row's icon, a logo).
void scan(const fs::path& file, const std::string& text, Uses& uses) {
    const std::string where = file.filename().string();
    static const std::regex literal(R"lit("([a-z][a-z0-9_]*(?:\.[a-z0-9]+)*)")lit", std::regex::optimize);
    static const std::regex dotted(R"lit("([a-z][a-z0-9]*(?:\.[a-z0-9]+)+)")lit", std::regex::optimize);
    static const std::regex firstArgument(R"lit(\b(?:symbolText|iconButton|IconTile|setSymbol)\(\s*"([^"]*)")lit",
                                          std::regex::optimize);
    static const std::regex anyArgument(R"lit(\b(?:paintSymbol|paintIconTile|DropRow)\([^;"]*"([^"]*)")lit",
                                        std::regex::optimize);
    static const std::regex rowIcon(R"lit(\bmakeRow\(\s*[^,;]*,\s*[^,;]*,\s*"([^"]*)")lit", std::regex::optimize);
    static const std::regex assigned(R"lit(\b(?:icon|symbol|logo)\s*=\s*([^;]*);)lit", std::regex::optimize);
    static const std::regex logo(R"lit(\bsetLogo\(([^;]*)\);)lit", std::regex::optimize);

    for (std::sregex_iterator it(text.begin(), text.end(), dotted), end; it != end; ++it)
        if (!notASymbol((*it)[1])) note(uses, (*it)[1], where);
    // Statement by statement, and only those that name a place a symbol goes.
    static const char* const places[] = {"symbolText", "iconButton", "IconTile", "setSymbol", "paintSymbol",
                                         "paintIconTile", "DropRow", "makeRow", "icon", "symbol", "logo"};
    for (size_t from = 0; from < text.size();) {
        const size_t to = std::min(text.find(';', from), text.size());
        const std::string statement = text.substr(from, to - from) + ";";
        from = to + 1;
        if (std::none_of(std::begin(places), std::end(places),
                         [&](const char* place) { return statement.find(place) != std::string::npos; }))
            continue;
        for (const auto* pattern : {&firstArgument, &anyArgument, &rowIcon})
            for (std::sregex_iterator it(statement.begin(), statement.end(), *pattern), end; it != end; ++it)
                note(uses, (*it)[1], where);
        for (const auto* pattern : {&assigned, &logo}) {
            for (std::sregex_iterator it(statement.begin(), statement.end(), *pattern), end; it != end; ++it) {
                const std::string part = (*it)[1];
                for (std::sregex_iterator l(part.begin(), part.end(), literal); l != end; ++l)
                    note(uses, (*l)[1], where);
            }
        }
    }
}

Uses symbolsTheSourcesUse() {
    Uses uses;
    const fs::path root = fs::path(TD_SOURCE_ROOT) / "Tarveldrive";
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        // The table itself names every symbol it maps; the views use a subset.
        if (entry.path().filename() == "SymbolNames.cpp") continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        scan(entry.path(), text.str(), uses);
    }
    // The model's tables of rows name their symbols in aggregates.
    for (const auto& pane : SettingsPanes::table()) note(uses, pane.icon, "the settings sidebar");
    for (const auto& row : illustration::sidebarRows()) note(uses, row.symbol, "the file-manager picture");
    for (const auto& row : illustration::fileRows()) note(uses, row.symbol, "the file-manager picture");
    for (const auto& row : illustration::menuRows()) note(uses, row.symbol, "the add-from picture");
    for (const auto& feature : OnboardingFlow::features()) note(uses, feature.symbol, "the onboarding features");
    return uses;
}

// How the icon font shapes a glyph name: its glyphs, and the family that drew them.
struct Shaped {
    int glyphs = 0;
    bool blank = false;  // a glyph the font has no outline for
    QString family;
};

Shaped shape(const QString& name) {
    QTextLayout layout(name, symbolFont(16));
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    Shaped out;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        out.family = run.rawFont().familyName();
        for (quint32 index : run.glyphIndexes()) {
            ++out.glyphs;
            if (index == 0) out.blank = true;
        }
    }
    return out;
}

TEST(SymbolGlyphsTest, TheIconFontIsTheOneTheSymbolsAreNamedFor) {
    EXPECT_EQ(QFontInfo(symbolFont(16)).family(), "Material Icons");
    // A name the font has is one glyph; one it lacks is its letters, one each.
    EXPECT_EQ(shape("folder").glyphs, 1);
    EXPECT_GT(shape("pause_fill").glyphs, 1);
}

TEST(SymbolGlyphsTest, EverySymbolTheSourcesNameDrawsAGlyph) {
    const Uses uses = symbolsTheSourcesUse();
    // The scan finds names of every kind: dotted, in rows, in the model's tables.
    for (const char* known : {"pause.fill", "sparkles", "clock", "pencil", "settings", "code", "waveform"})
        EXPECT_TRUE(uses.contains(known)) << known << " was not found in the sources";
    for (const auto& [name, where] : uses) {
        const QString glyph = symbolText(name);
        const Shaped shaped = shape(glyph);
        EXPECT_TRUE(shaped.glyphs == 1 && !shaped.blank && shaped.family == "Material Icons")
            << "\"" << name << "\" (" << where << ") maps to \"" << glyph.toStdString()
            << "\", which the icon font does not have";
    }
}

TEST(SymbolGlyphsTest, ANameTheTableLacksIsTakenAsAGlyphName) {
    EXPECT_EQ(symbolGlyphName("cloud.queue"), "cloud_queue");
    EXPECT_EQ(symbolGlyphName("terminal"), "terminal");
}

}  // namespace
