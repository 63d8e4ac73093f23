// The upload engine against the local Google Drive, in one run:
//  - one 1 GiB file, plain and encrypted, against `curl` sending the same bytes
//  to a
//    session of the same server in the same 32 MiB chunks (the engine's figure
//    includes staging the copy);
//  - 1,000 files of 10 KB, in files landed per second, against the same files
//  sent
//    one after another through a bare session each (no engine, no store; one
//    kept-alive connection): staged one after another, then from four threads at
//    once, all staged first and then uploaded (the upload side alone), and copied
//    (`cp -r`) onto the drive mounted over the Google Drive cloud until the server
//    holds every one, with when `cp` returned (and how many had landed by then), the
//    server's requests per file and the connections they came on, and what the new
//    files' quiet period after the last close leaves of the ratio.
// Prints each figure and its ratio to the reference. "big", "small" or "mounted" runs
// only that part ("small" includes the mounted copy).
#include "Encryption/SymmetricKey.h"
#include "GoogleDrive/DriveClient.h"
#include "Platform/DefaultsSuite.h"
#include "Platform/HttpSession.h"
#include "Store/MetadataStore.h"
#include "Store/Settings.h"
#include "UploadEngine/UploadEngine.h"
#include "fakes/FakeGoogleDrive.h"
#include "FileSystem/Clouds.h"
#include "LocalGoogleDrive.h"
#include "MountedDrive.h"

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <thread>

extern char **environ;

using namespace tarvel;
using tarvel::testing::FakeGoogleDrive;
using Seconds = std::chrono::duration<double>;

namespace {

constexpr int64_t kBig = 1073741824;
constexpr int64_t kChunk = 33554432;

int run(std::vector<std::string> args) {
  std::vector<char *> argv;
  for (auto &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A session opened the way the client opens one; curl then sends the chunks.
double curlUpload(FakeGoogleDrive &drive, const std::filesystem::path &file,
                  const std::filesystem::path &tmp) {
  HttpSession http(HttpSession::Options{});
  DriveClient client(
      http, [](bool) { return std::string("fake-access-token"); }, false,
      DriveClient::Options{drive.baseURL(), &Clock::system()});
  DriveMetadata m;
  m.name = "curl.bin";
  m.parents = std::vector<std::string>{drive.rootId()};
  auto start = std::chrono::steady_clock::now();
  std::string session = client.startResumableUpload(
      m, kBig, "application/octet-stream", std::nullopt);
  std::ifstream in(file, std::ios::binary);
  std::string buffer(size_t(kChunk), '\0');
  for (int64_t offset = 0; offset < kBig; offset += kChunk) {
    in.read(buffer.data(), kChunk);
    const std::filesystem::path part = tmp / "part";
    std::ofstream(part, std::ios::binary).write(buffer.data(), in.gcount());
    const int64_t end = offset + in.gcount() - 1;
    if (run({"curl", "-sS", "-o", "/dev/null", "-T", part.string(), "-H",
             "Content-Range: bytes " + std::to_string(offset) + "-" +
                 std::to_string(end) + "/" + std::to_string(kBig),
             session}) != 0)
      throw std::runtime_error("curl failed");
  }
  return Seconds(std::chrono::steady_clock::now() - start).count();
}

struct Bench {
  explicit Bench(FakeGoogleDrive &d, const std::filesystem::path &dir)
      : drive(d), http(HttpSession::Options{}),
        client(
            http, [](bool) { return std::string("fake-access-token"); }, false,
            DriveClient::Options{d.baseURL(), &Clock::system()}),
        store(dir / "db.sqlite"),
        settings(DefaultsSuite(dir / "config", "suite")),
        key(SymmetricKey::random()),
        engine(store, client, settings, dir / "staging", dir / "recovered", "Bench", d.rootId(),
               {}, 0, [this] { return key; }) {
    store.setAccount(Account("u@example.test", d.rootId(), std::nullopt,
                             std::nullopt, std::nullopt, true, std::nullopt,
                             true));
    engine.setNotifier({});
    engine.start(false);
  }
  // Stages every file (from `stagers` threads, as closes of several files at
  // once do) and waits until all have landed; seconds taken.
  double land(const std::vector<std::filesystem::path> &files, bool encrypt,
              const std::string &prefix = "", int stagers = 1) {
    auto start = std::chrono::steady_clock::now();
    auto stageEvery = [&](size_t first) {
      for (size_t i = first; i < files.size(); i += size_t(stagers))
        engine.stage(files[i], drive.rootId(), files[i].filename().string(),
                     std::nullopt, std::nullopt, std::nullopt, encrypt,
                     std::nullopt, std::nullopt,
                     prefix + (encrypt ? "e-" : "p-") +
                         files[i].filename().string());
    };
    std::vector<std::thread> threads;
    for (int t = 1; t < stagers; ++t)
      threads.emplace_back(stageEvery, size_t(t));
    stageEvery(0);
    for (auto &t : threads)
      t.join();
    staged = Seconds(std::chrono::steady_clock::now() - start).count();
    while (!store.pendingUploads().empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return Seconds(std::chrono::steady_clock::now() - start).count();
  }

  FakeGoogleDrive &drive;
  double staged = 0; // seconds the last `land` took to stage its files
  HttpSession http;
  DriveClient client;
  MetadataStore store;
  Settings settings;
  SymmetricKey key;
  UploadEngine engine;
};

void clear(FakeGoogleDrive &drive) {
  for (const auto &f : drive.children(drive.rootId()))
    drive.removeElsewhere(f.id);
}

} // namespace

// A private folder removed at the end.
struct Folder {
  Folder() {
    std::string templ =
        (std::filesystem::temp_directory_path() / "td-upload-bench-XXXXXX")
            .string();
    if (!mkdtemp(templ.data()))
      throw std::runtime_error("mkdtemp");
    p = templ;
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
  }
  const std::filesystem::path &path() const { return p; }
  std::filesystem::path p;
};

struct MountedRun {
  double took = 0;   // from the start of `cp` until the server held every file
  double copied = 0; // until `cp` returned
};

// `files` copied into the drive mounted over its own local Google Drive, until the
// server holds every one; prints the server's requests of each kind per file.
MountedRun mountedCopy(const std::filesystem::path &dir,
                   const std::filesystem::path &from, int files) {
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    std::printf("  mounted copy: no /dev/fuse, skipped\n");
    return {};
  }
  std::filesystem::create_directories(dir / "mnt");
  bench::LocalGoogleDrive google(dir, /*startEngine=*/true);
  FakeGoogleDrive &server = google.server;
  double took = 0;
  double copied = 0;
  int landed = 0;
  int landedByCopy = 0;
  size_t before = 0;
  {
    Clouds clouds(google.settings, google.paths, google.factory());
    std::optional<bench::Mounted> mounted(std::in_place, clouds, dir / "mnt");
    before = server.server().requests().size();
    const auto start = std::chrono::steady_clock::now();
    bench::runCommand(
        {"cp", "-r", from.string(), (dir / "mnt" / "Google Drive").string()});
    copied = Seconds(std::chrono::steady_clock::now() - start).count();
    landedByCopy = server.filesBelow(server.rootId());
    while ((landed = server.filesBelow(server.rootId())) < files &&
           Seconds(std::chrono::steady_clock::now() - start).count() < 600)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    took = Seconds(std::chrono::steady_clock::now() - start).count();
    mounted.reset();
    google.stopEngine();
  }
  std::map<std::string, int> kinds;
  std::set<int> connections;
  const auto requests = server.server().requests();
  for (size_t i = before; i < requests.size(); ++i) {
    const auto &r = requests[i];
    connections.insert(r.clientPort);
    const bool session = r.path.rfind("/upload/", 0) == 0;
    ++kinds[r.method + (session ? " upload" : " " + r.path.substr(0, 17))];
  }
  std::string perFile;
  for (const auto &[kind, n] : kinds) {
    char line[160];
    std::snprintf(line, sizeof line, "%s%s %.2f", perFile.empty() ? "" : ", ",
                  kind.c_str(), double(n) / files);
    perFile += line;
  }
  std::printf("  mounted copy       cp returned after %.2f s with %d of %d landed; the rest "
              "landed %.2f s later\n",
              copied, landedByCopy, files, took - copied);
  std::printf("  mounted copy       requests per file: %s%s, over %zu connections\n",
              perFile.c_str(), landed < files ? " (NOT all landed)" : "", connections.size());
  return {took, copied};
}

// The mounted figure against the bare sessions. A new file waits out its quiet
// period from its close, so the last one lands that long after `cp` returns at the
// soonest: what this run's `cp` leaves of the ratio is printed beside it.
void printMounted(const MountedRun &m, double bareSeconds) {
  if (m.took <= 0)
    return;
  const double quiet = UploadEngine::newFileQuiet;
  std::printf("  mounted copy       %.2f s until landed against bare %.2f s: ratio "
              "%.2fx (goal: 0.5x)\n",
              m.took, bareSeconds, bareSeconds / m.took);
  std::printf("  mounted copy       the %.0f s quiet period after the last close caps it at "
              "%.2fx with this cp, %.2fx with an instant one\n",
              quiet, bareSeconds / (m.copied + quiet), bareSeconds / quiet);
}

// With "big", "small" or "mounted" only that part runs.
int main(int argc, char **argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  Folder dir;
  FakeGoogleDrive drive;
  Bench bench(drive, dir.path());
  if (only != "small" && only != "mounted") {
    const std::filesystem::path big = dir.path() / "big.bin";
    {
      std::ofstream out(big, std::ios::binary);
      std::string block(1 << 20, '\0');
      for (int64_t i = 0; i < kBig / int64_t(block.size()); ++i) {
        for (size_t j = 0; j < block.size(); j += 64)
          block[j] = char(i + j);
        out.write(block.data(), std::streamsize(block.size()));
      }
    }
    const double gib = double(kBig) / (1 << 30);
    const double curl = curlUpload(drive, big, dir.path());
    clear(drive);
    const double plain = bench.land({big}, false);
    clear(drive);
    const double encrypted = bench.land({big}, true);
    clear(drive);
    std::printf("1 GiB upload      curl %.2f s (%.0f MiB/s)\n", curl,
                1024 * gib / curl);
    std::printf("  engine, plain      %.2f s  ratio to curl %.2fx\n", plain,
                plain / curl);
    std::printf("  engine, encrypted  %.2f s  ratio to curl %.2fx (goal: "
                "within 1.2x)\n",
                encrypted, encrypted / curl);
  }
  if (only == "big") {
    bench.engine.stop();
    return 0;
  }

  std::filesystem::create_directories(dir.path() / "small");
  std::vector<std::filesystem::path> small;
  for (int i = 0; i < 1000; ++i) {
    std::string name = "f";  // appended, not "f" + ...: GCC 12 warns falsely on that
    name += std::to_string(i);
    small.push_back(dir.path() / "small" / name);
    std::ofstream(small.back(), std::ios::binary)
        << std::string(10240, char('a' + i % 26));
  }
  auto start = std::chrono::steady_clock::now();
  for (const auto &f : small) {
    DriveMetadata m;
    m.name = f.filename().string();
    m.parents = std::vector<std::string>{drive.rootId()};
    std::string s = bench.client.startResumableUpload(
        m, 10240, "application/octet-stream", std::nullopt);
    std::ifstream in(f, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    bench.client.uploadChunk(s, bytes, 0, 10240);
  }
  const double bareSeconds =
      Seconds(std::chrono::steady_clock::now() - start).count();
  const double bare = 1000 / bareSeconds;
  clear(drive);
  if (only == "mounted") {
    std::printf("1,000 x 10 KB     bare sessions %.2f s\n", bareSeconds);
    printMounted(mountedCopy(dir.path() / "mounted", dir.path() / "small", 1000), bareSeconds);
    bench.engine.stop();
    return 0;
  }
  const double landed = 1000 / bench.land(small, false);
  const double stagedAlone = 1000 / bench.staged;
  clear(drive);
  const double landedFour = 1000 / bench.land(small, false, "4-", 4);
  clear(drive);
  // The uploads alone: every file staged while syncing is paused, then let go.
  bench.settings.setSyncPaused(true);
  for (const auto &f : small)
    bench.engine.stage(f, drive.rootId(), f.filename().string(), std::nullopt,
                       std::nullopt, std::nullopt, false, std::nullopt,
                       std::nullopt, "u-" + f.filename().string());
  bench.settings.setSyncPaused(false);
  start = std::chrono::steady_clock::now();
  bench.engine.kick(false);
  while (!bench.store.pendingUploads().empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const double uploadsAlone =
      1000 / Seconds(std::chrono::steady_clock::now() - start).count();
  std::printf("1,000 x 10 KB     bare sessions %.0f files/s\n", bare);
  std::printf("  engine             %.0f files/s  ratio to bare %.2fx (staging "
              "alone %.0f files/s)\n",
              landed, landed / bare, stagedAlone);
  std::printf("  engine, 4 stagers  %.0f files/s  ratio to bare %.2fx (staging "
              "alone %.0f files/s)\n",
              landedFour, landedFour / bare, 1000 / bench.staged);
  std::printf("  uploads alone      %.0f files/s  ratio to bare %.2fx (all staged "
              "first)\n",
              uploadsAlone, uploadsAlone / bare);
  printMounted(mountedCopy(dir.path() / "mounted", dir.path() / "small", 1000), bareSeconds);
  bench.engine.stop();
  return 0;
}
