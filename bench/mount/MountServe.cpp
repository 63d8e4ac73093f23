// The drive mounted over the read benchmarks' server, for whole-mount timings.
//
//   mount-serve API ID SIZE MD5 VERSION WORK_DIR MOUNT_POINT [MAX_IO]
//
// Mounts a drive whose top folder holds the server's file as "bench.bin" (its store
// and chunk cache under WORK_DIR), prints "ready" once the mount exists, and serves
// until the drive is unmounted (fusermount3 -u). MAX_IO overrides max_read,
// max_write and read-ahead (bytes).
#include "SeededDrive.h"
#include "ChunkedReads/RangeReader.h"
#include "DriveVolume/DriveVolume.h"
#include "FileSystem/Clouds.h"
#include "FileSystem/TarvelVolume.h"
#include "GoogleDrive/DriveClient.h"
#include "Platform/HttpSession.h"
#include "tarveldrive_fs/FuseAdapter.h"
#include "../NoEngine.h"
#include "fakes/IdleStack.h"

#include <filesystem>
#include <iostream>

namespace {

namespace fs = std::filesystem;
using namespace tarvel;
using testing::IdleStack;

}  // namespace

// Seeds the store on disk first, then builds one client and one reader that the factory hands to
// the drive, and mounts last. Returns 2 for a wrong argument count and 1 for any standard
// exception thrown on the way.
int main(int argc, char** argv) {
    if (argc != 8 && argc != 9) {
        std::cerr << "usage: mount-serve API ID SIZE MD5 VERSION WORK_DIR MOUNT_POINT [MAX_IO]\n";
        return 2;
    }
    try {
        const std::string api = argv[1], id = argv[2], md5 = argv[4];
        // A value that does not start with a number, or does not fit, makes stoll throw and ends
        // in the catch below.
        const int64_t size = std::stoll(argv[3]), version = std::stoll(argv[5]);
        const fs::path work = argv[6], mountPoint = argv[7];
        FuseAdapter::Options options;
        if (argc == 9) options.maxIO = static_cast<unsigned>(std::stoul(argv[8]));

        Paths paths(work / "Library");
        paths.createDirectories();
        fs::create_directories(work / "config");
        {
            // Scoped so that this seeding store is gone before Clouds is built; the factory is
            // handed a store of its own.
            MetadataStore store(paths.dbURL(CloudID::google));
            std::vector<Item> items;
            // Size, MD5 and version are taken from the command line as given; nothing here
            // compares them with what the server holds.
            items.emplace_back(id, std::string("root"), "bench.bin", std::nullopt, false, size, std::nullopt, md5,
                               version, store.clock().now(), false, false, std::nullopt, std::nullopt);
            bench::seedDrive(store, std::move(items));
        }
        DriveClient::Options o;
        o.apiHost = api;
        auto client = std::make_shared<DriveClient>(
            HttpSession::shared(), [](bool) { return std::string("fake-access-token"); }, false, o);
        ChunkCache::Options c;
        c.dir = paths.chunksDir(CloudID::google);
        // 2^40 bytes, 1 TiB; the cast comes first because shifting a plain int by 40 would be
        // undefined.
        c.capBytes = int64_t(1) << 40;
        c.diskReserve = 0;
        auto reader = std::make_shared<RangeReader>(client, std::make_shared<ChunkCache>(c),
                                                    [] { return std::optional<SymmetricKey>(); });
        // Ignores the cloud's ID and captures by reference, so paths, client and reader must
        // outlive clouds; being declared earlier, they are destroyed later.
        const auto factory = [&](const CloudID&, std::shared_ptr<MetadataStore> store) -> std::optional<CloudCore> {
            DriveVolume::Setup s;
            s.store = store;
            s.drive = client;
            s.reader = reader;
            s.uploads = std::make_shared<bench::NoEngine>();
            s.scratchDir = paths.scratchDir(CloudID::google);
            s.masterKey = [] { return std::optional<SymmetricKey>(); };
            // Reports fresh without asking the server, so a pull adds nothing to the seeded
            // listing.
            s.pull = [](SystemTime, Duration, std::stop_token) { return PullOutcome::fresh; };
            s.postPulled = [] {};
            return CloudCore{std::make_shared<DriveVolume>(s), std::make_shared<IdleStack>(store)};
        };
        Settings settings(DefaultsSuite(work / "config", "tarveldrive"));
        Clouds clouds(settings, paths, factory);
        TarvelVolume volume(clouds, {mountPoint, mountPoint});
        FuseAdapter adapter(volume, options);
        adapter.mount(mountPoint);
        // Printed only after mount() has returned; endl flushes, so a script reading through a
        // pipe sees it at once.
        std::cout << "ready" << std::endl;
        adapter.run();
        adapter.unmount();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "mount-serve: " << e.what() << "\n";
        return 1;
    }
}
