// The palette's search per keystroke: three clouds of 100,000 items each, a typing
// sequence of queries, the time from a keystroke to its results (the search the
// palette runs off the main thread), against `find -iname` over the same names as
// empty files on the local disk.
// Also the statement the search ran before the index, a keystroke right after a
// name changed (a rename, add, remove or trash) and right after a write that changes
// no answer, what reading the
// names costs, and what the change counter's triggers add to inserting items.
//   run <folder>   builds the stores and the tree in <folder>, prints
//                  "palette|statement|changed|unrelated|find <p50 ms> <p99 ms>",
//                  "index <ms to read all three stores' names> <bytes per store>" and
//                  "inserts <ms to merge 100,000 with the triggers> <ms without>" (medians)
#include "Store/Item.h"
#include "Store/MetadataStore.h"
#include "Store/NameIndex.h"
#include "Tarveldrive/Model/Palette/Palette.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern char** environ;

using namespace tarvel;
using namespace tarvel::app;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kClouds = 3;
constexpr int kItems = 100'000;

std::string nameOf(std::mt19937& random) {
    static const char* words[] = {"report", "holiday", "budget", "invoice", "photo", "draft", "notes", "scan",
                                  "video", "summer", "family", "project", "plan", "letter", "receipt", "final"};
    std::uniform_int_distribution<int> word(0, 15);
    std::uniform_int_distribution<int> number(0, 99999);
    static const char* exts[] = {".pdf", ".jpg", ".mov", ".txt", ".docx", ".png"};
    std::uniform_int_distribution<int> ext(0, 5);
    return std::string(words[word(random)]) + " " + words[word(random)] + " " + std::to_string(number(random)) +
           exts[ext(random)];
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

double runFind(const std::filesystem::path& tree, const std::string& query) {
    std::vector<std::string> args{"/usr/bin/find", tree.string(), "-iname", "*" + query + "*"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    auto start = Steady::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::string(argv[1]) != "run") {
        std::fprintf(stderr, "usage: %s run <folder>\n", argv[0]);
        return 2;
    }
    std::filesystem::path folder = argv[2];
    std::filesystem::create_directories(folder / "tree");
    std::mt19937 random(7);
    std::vector<std::shared_ptr<MetadataStore>> stores;
    for (int c = 0; c < kClouds; ++c) {
        auto store = std::make_shared<MetadataStore>(folder / ("cloud" + std::to_string(c) + ".sqlite"));
        auto dir = folder / "tree" / ("cloud" + std::to_string(c));
        std::filesystem::create_directories(dir);
        store->pool().write([&](db::WriteTx& tx) {
            for (int i = 0; i < kItems; ++i) {
                std::string name = std::to_string(i) + " " + nameOf(random);
                Item item(std::to_string(c) + "-" + std::to_string(i), "root", name, std::nullopt, false, 10,
                          std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, false, std::nullopt,
                          std::nullopt);
                item.insert(tx.db);
                std::ofstream(dir / name);
            }
        });
        stores.push_back(store);
    }
    // A person typing three searches, one keystroke at a time, and some rare words.
    std::vector<std::string> queries;
    for (std::string word : {"invoice summer", "holiday 42", "receipt final 9", "zzq", "x.docx", "plan letter 7"})
        for (size_t n = 1; n <= word.size(); ++n) queries.push_back(word.substr(0, n));
    const auto since = [](Steady::time_point start) {
        return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    };
    // The palette reads the names when it opens, before the first keystroke.
    auto warmStart = Steady::now();
    NameIndex::warm(stores);
    double warm = since(warmStart);
    size_t indexBytes = 0;
    for (auto& store : stores) indexBytes += NameIndex::of(store)->bytes();
    std::vector<double> palette;
    std::vector<double> statement;
    std::vector<double> find;
    for (int round = 0; round < 3; ++round)
        for (const auto& q : queries) {
            auto start = Steady::now();
            auto found = Palette::searchStores(stores, q);
            palette.push_back(since(start));
            if (found.size() > size_t(Palette::kResultLimit)) return 1;
        }
    // The statement each keystroke ran before the index, over the same stores.
    for (const auto& q : queries) {
        auto start = Steady::now();
        for (auto& store : stores) store->search(q, Palette::kResultLimit);
        statement.push_back(since(start));
    }
    // A keystroke right after a change of a name another connection made, as the
    // mount daemon makes them: a rename, an add, a remove and a trash in turn, each
    // mended into that store's names in place.
    std::vector<double> changed;
    for (int i = 0; i < 200; ++i) {
        stores[size_t(i) % stores.size()]->pool().write([&](db::WriteTx& tx) {
            const int64_t rowid = int64_t(i / 4 + 1);
            switch (i % 4) {
                case 0: tx.db.execute("UPDATE items SET name = name || 'x' WHERE rowid = ?", {rowid}); break;
                case 1:
                    Item("new-" + std::to_string(i), "root", "added " + nameOf(random), std::nullopt, false, 10,
                         std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, false, std::nullopt,
                         std::nullopt)
                        .insert(tx.db);
                    break;
                case 2: tx.db.execute("DELETE FROM items WHERE rowid = ?", {rowid + 50'000}); break;
                default:
                    tx.db.execute("UPDATE items SET trashedAt = '2026-01-02 03:04:05.000' WHERE rowid = ?",
                                  {rowid + 60'000});
            }
        });
        auto start = Steady::now();
        Palette::searchStores(stores, queries[size_t(i) % queries.size()]);
        changed.push_back(since(start));
    }
    // A keystroke right after a write that cannot change an answer (upload progress,
    // a landed upload's size): the names stay, only the hits' rows are read.
    for (auto& store : stores)
        store->saveUpload(Upload(std::nullopt, "root", std::nullopt, "big.mov", 1'000'000, std::nullopt, std::nullopt,
                                 false, "u", SystemTime{}));
    std::vector<double> unrelated;
    for (int i = 0; i < 40; ++i) {
        stores[size_t(i) % stores.size()]->pool().write([&](db::WriteTx& tx) {
            if (i % 2) tx.db.execute("UPDATE uploads SET \"offset\" = ? WHERE id = 'u'", {int64_t(i * 1000)});
            else tx.db.execute("UPDATE items SET size = size + 1 WHERE rowid = ?", {int64_t(i + 1)});
        });
        auto start = Steady::now();
        Palette::searchStores(stores, queries[size_t(i) % queries.size()]);
        unrelated.push_back(since(start));
    }
    // What the counter's triggers add to writing items: a first listing of 100,000
    // items merged into a new store in pages of 1,000 (as a sync applies them), with
    // the triggers and with them dropped.
    const auto insertAll = [&](const std::string& file, bool triggers) {
        MetadataStore store(folder / file);
        if (!triggers)
            store.pool().write([](db::WriteTx& tx) {
                tx.db.exec("DROP TRIGGER items_name_added; DROP TRIGGER items_name_removed; "
                           "DROP TRIGGER items_name_changed;");
            });
        std::vector<std::vector<Item>> pages(kItems / 1000);
        for (int i = 0; i < kItems; ++i)
            pages[size_t(i / 1000)].emplace_back(std::to_string(i), "root", std::to_string(i) + " " + nameOf(random),
                                                 std::nullopt, false, 10, std::nullopt, std::nullopt, std::nullopt,
                                                 std::nullopt, false, false, std::nullopt, std::nullopt);
        auto start = Steady::now();
        for (auto& page : pages) store.upsertRemote(std::move(page));
        return since(start);
    };
    std::vector<double> withTriggers;
    std::vector<double> withoutTriggers;
    for (int round = 0; round < 3; ++round) {
        withoutTriggers.push_back(insertAll("plain" + std::to_string(round) + ".sqlite", false));
        withTriggers.push_back(insertAll("counted" + std::to_string(round) + ".sqlite", true));
    }
    for (const auto& q : queries) find.push_back(runFind(folder / "tree", q));
    std::printf("palette %.3f %.3f\n", percentile(palette, 0.5), percentile(palette, 0.99));
    std::printf("statement %.3f %.3f\n", percentile(statement, 0.5), percentile(statement, 0.99));
    std::printf("changed %.3f %.3f\n", percentile(changed, 0.5), percentile(changed, 0.99));
    std::printf("unrelated %.3f %.3f\n", percentile(unrelated, 0.5), percentile(unrelated, 0.99));
    std::printf("inserts %.3f %.3f\n", percentile(withTriggers, 0.5), percentile(withoutTriggers, 0.5));
    std::printf("find %.3f %.3f\n", percentile(find, 0.5), percentile(find, 0.99));
    std::printf("index %.3f %zu\n", warm, indexBytes / size_t(kClouds));
    return 0;
}
