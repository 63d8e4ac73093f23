#include "Tarveldrive/Model/Shell/InstanceRequest.h"

#include <gtest/gtest.h>

namespace tarvel::app {
namespace {
using Verb = InstanceRequest::Verb;

TEST(LaunchArguments, CommandLines) {
    struct Case {
        std::vector<std::string> args;
        bool autostart;
        InstanceRequest request;
        bool fails = false;
    } cases[] = {
        {{}, false, {Verb::activate, {}}},
        {{"--autostart"}, true, {Verb::activate, {}}},
        {{"tarveldrive://oauth?state=a&code=b"}, false, {Verb::openURLs, {"tarveldrive://oauth?state=a&code=b"}}},
        {{"TarvelDrive://add-dropbox?x", "tarveldrive:y"}, false, {Verb::openURLs, {"TarvelDrive://add-dropbox?x", "tarveldrive:y"}}},
        {{"--copy-link", "a.txt", "/abs/b c.txt"}, false, {Verb::copyLink, {"/work/dir/a.txt", "/abs/b c.txt"}}},
        {{"--add-from-cloud", "../Drive/Photos"}, false, {Verb::addFromCloud, {"/work/Drive/Photos"}}},
        {{"--copy-link", "file:///abs/b%20c.txt", "a"}, false, {Verb::copyLink, {"file:///abs/b%20c.txt", "/work/dir/a"}}},
        {{"--add-from-cloud", "file:///abs/Photos"}, false, {Verb::addFromCloud, {"file:///abs/Photos"}}},
        {{"--autostart", "--add-from-cloud", "Photos"}, true, {Verb::addFromCloud, {"/work/dir/Photos"}}},
        {{"https://example.com"}, false, {}, true},
        {{"--copy-link"}, false, {}, true},
        {{"--add-from-cloud"}, false, {}, true},
        {{"--add-from-cloud", "a", "b"}, false, {}, true},
        {{"--copy-link", "a", "--add-from-cloud", "b"}, false, {}, true},
        {{"--bogus"}, false, {}, true},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        auto parsed = LaunchArguments::parse(c.args, "/work/dir");
        EXPECT_EQ(!parsed.error.empty(), c.fails) << shown << parsed.error;
        if (c.fails) continue;
        EXPECT_EQ(parsed.autostart, c.autostart) << shown;
        EXPECT_EQ(parsed.request, c.request) << shown;
    }
}

TEST(InstanceRequestCoding, RoundTripsAndRefusesStrangers) {
    for (const InstanceRequest& r : {InstanceRequest{Verb::activate, {}}, InstanceRequest{Verb::openURLs, {"tarveldrive://x?y=\"z\"\n"}},
                                     InstanceRequest{Verb::copyLink, {"/a", "/b/ü"}},
                                     InstanceRequest{Verb::addFromCloud, {"/d"}}}) {
        std::string line = r.encode();
        EXPECT_EQ(line.find('\n'), std::string::npos) << "one line";
        EXPECT_EQ(InstanceRequest::decode(line), r) << line;
    }
    const std::string refused[] = {
        "",
        "[]",
        R"({"verb":"format","args":[]})",
        R"({"verb":"open","args":[]})",
        R"({"verb":"open","args":"tarveldrive://x"})",
        R"({"verb":"open","args":[1]})",
        R"({"verb":"addFromCloud","args":["/a","/b"]})",
        R"({"args":["/a"]})",
        R"({"verb":"open","args":[")" + std::string(InstanceRequest::kMaxArgLength + 1, 'a') + "\"]}",
        std::string(InstanceRequest::kMaxLineBytes + 1, ' '),
        std::string(5000, '[') + std::string(5000, ']'),
    };
    for (const auto& line : refused) EXPECT_FALSE(InstanceRequest::decode(line)) << line.substr(0, 80);
}

}  // namespace
}  // namespace tarvel::app
