// The recovery key's PDF (read back with poppler's tools) and the secret clipboard.
#include "Tarveldrive/Model/Connect/RecoveryKey.h"
#include "Tarveldrive/Views/Connect/RecoveryPdf.h"
#include "Tarveldrive/Views/Connect/SecretClipboard.h"

#include "support/CommandOutput.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>

namespace tarvel::app::views {
namespace {

using tarvel::testing::commandOutput;

// pdftotext's text as a person reads it: ligatures spelled out, lines joined.
std::string plain(std::string text) {
    const std::pair<std::string, std::string> ligatures[] = {
        {"\xEF\xAC\x80", "ff"}, {"\xEF\xAC\x81", "fi"}, {"\xEF\xAC\x82", "fl"}, {"\xEF\xAC\x83", "ffi"}, {"\xEF\xAC\x84", "ffl"}};
    for (const auto& [from, to] : ligatures)
        for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

const std::string kPhrase =
    "abandon ability able about above absent absorb abstract absurd abuse access accident account accuse achieve acid "
    "acoustic acquire across act action actor actress actual";

TEST(RecoveryPdf, OnePageLetterWithTitleDateAndAllWords) {
    testing::TempDir dir;
    const auto file = dir.path() / RecoveryKey::kPdfFileName;
    ASSERT_EQ(writeRecoveryPdf(file, kPhrase, QDate(2026, 12, 17)), std::nullopt);
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);

    const std::string info = commandOutput("pdfinfo '" + file.string() + "'");
    EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
    EXPECT_NE(info.find("Page size:       612 x 792 pts (letter)"), std::string::npos) << info;
    const std::string text = plain(commandOutput("pdftotext -raw '" + file.string() + "' -"));
    EXPECT_NE(text.find("tarvel drive recovery key"), std::string::npos) << text;
    EXPECT_NE(text.find("2026"), std::string::npos) << text;
    EXPECT_NE(text.find("anyone with these words can unlock your files. keep it offline."), std::string::npos) << text;
    const auto words = RecoveryKey::words(kPhrase);
    ASSERT_EQ(words.size(), 24u);
    size_t at = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        // Each number then its word, in order.
        size_t found = text.find(std::to_string(i + 1) + " " + words[i], at);
        ASSERT_NE(found, std::string::npos) << words[i] << "\n" << text;
        at = found;
    }
}

TEST(RecoveryPdf, AnOlderKeyFileReadableByAllIsReplacedPrivate) {
    testing::TempDir dir;
    const auto file = dir.path() / RecoveryKey::kPdfFileName;
    std::ofstream(file) << "older key, readable by all";
    ::chmod(file.c_str(), 0644);
    ASSERT_EQ(writeRecoveryPdf(file, kPhrase, QDate(2026, 12, 17)), std::nullopt);
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a replaced file does not keep wider permissions";
    EXPECT_NE(commandOutput("pdfinfo '" + file.string() + "'").find("Pages:"), std::string::npos);
}

TEST(RecoveryPdf, AFolderItCannotWriteIsReported) {
    testing::TempDir dir;
    auto error = writeRecoveryPdf(dir.path() / "missing" / "key.pdf", kPhrase, QDate(2026, 1, 2));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->rfind("couldn't save the pdf: ", 0), 0u) << *error;

    // A target that is a folder: the temporary file is removed again.
    std::filesystem::create_directory(dir.path() / "taken.pdf");
    std::ofstream(dir.path() / "taken.pdf" / "x") << "x";
    EXPECT_TRUE(writeRecoveryPdf(dir.path() / "taken.pdf", kPhrase, QDate(2026, 1, 2)));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(RecoveryKey, WordsAndTheDriveRule) {
    EXPECT_EQ(RecoveryKey::words("  a b  c "), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(RecoveryKey::insideDrive("/mnt/td/Dropbox/key.pdf", "/mnt/td"));
    EXPECT_TRUE(RecoveryKey::insideDrive("/mnt/td/key.pdf", "/mnt/td/"));
    EXPECT_FALSE(RecoveryKey::insideDrive("/mnt/tdx/key.pdf", "/mnt/td"));
    EXPECT_FALSE(RecoveryKey::insideDrive("/home/me/key.pdf", "/mnt/td"));
    EXPECT_FALSE(RecoveryKey::insideDrive("/home/me/key.pdf", ""));
}

TEST(SecretClipboard, MarkedSecretAndClearedOnlyWhileUnchanged) {
    QClipboard* clipboard = QApplication::clipboard();
    std::vector<std::function<void()>> timers;
    SecretClipboard secret(clipboard, [&](std::function<void()> f) { timers.push_back(std::move(f)); });

    std::unique_ptr<QMimeData> data(SecretClipboard::secretData("w1 w2"));
    EXPECT_EQ(data->data("x-kde-passwordManagerHint"), QByteArray("secret"));
    EXPECT_EQ(data->text(), "w1 w2");

    secret.copy("w1 w2");
    EXPECT_EQ(clipboard->text(), "w1 w2");
    ASSERT_EQ(timers.size(), 1u);
    timers[0]();
    EXPECT_EQ(clipboard->text(), "");
    EXPECT_FALSE(secret.pending());

    // Something else copied meanwhile stays.
    secret.copy("w1 w2");
    clipboard->setText("a note");
    timers[1]();
    EXPECT_EQ(clipboard->text(), "a note");

    // Two copies: only the later one's clear counts.
    secret.copy("first");
    secret.copy("second");
    timers[2]();
    EXPECT_EQ(clipboard->text(), "second");
    EXPECT_TRUE(secret.pending());
    // At quit, a pending clear happens at once.
    secret.clearNow();
    EXPECT_EQ(clipboard->text(), "");
}

}  // namespace
}  // namespace tarvel::app::views

namespace tarvel::app::views {
namespace {

// Reads the clipboard from another X client while this one serves it.
QString readWithXclip(const QStringList& args) {
    QProcess xclip;
    xclip.start("xclip", QStringList{"-selection", "clipboard", "-o"} + args);
    // The owner answers xclip's request from this event loop. The loop looks at the
    // state, not at waitForFinished's answer: an exit noticed while processing events
    // leaves waitForFinished answering false for ever.
    QDeadlineTimer deadline(30000);
    while (xclip.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        if (xclip.waitForFinished(10)) break;
        QCoreApplication::processEvents();
    }
    if (xclip.state() != QProcess::NotRunning) {
        xclip.kill();
        xclip.waitForFinished(1000);
        ADD_FAILURE() << "xclip " << args.join(' ').toStdString() << " did not finish";
    }
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

// Under a real X server (the desktop test runs it in a private Xvfb session).
TEST(SecretClipboardX11, OtherProgramsSeeTheSecretHint) {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X session";
    SecretClipboard secret(QApplication::clipboard());
    secret.copy("w1 w2 w3");
    const QString targets = readWithXclip({"-t", "TARGETS"});
    EXPECT_TRUE(targets.contains("x-kde-passwordManagerHint")) << targets.toStdString();
    EXPECT_EQ(readWithXclip({"-t", "x-kde-passwordManagerHint"}), "secret");
    EXPECT_EQ(readWithXclip({}), "w1 w2 w3");
    // At quit the text is taken back rather than handed to a clipboard manager.
    secret.clearNow();
    EXPECT_FALSE(readWithXclip({}).contains("w1"));
}

}  // namespace
}  // namespace tarvel::app::views
