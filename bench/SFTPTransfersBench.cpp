// Sequential read and write of one large file through the SFTP layer's pipelines
// (readAll / writeAll), against OpenSSH's sftp client and sshfs on the same private
// sshd, directly and through a proxy that delays each direction by 25 ms.
// Prints MB/s and our speed as a ratio of each reference, measured in the same run.
// SFTP_BENCH_MB sets the file size (default 1024).
#include "SFTP/SFTPTransfers.h"
#include "SFTP/SSHConnection.h"
#include "SFTP/SshdFixture.h"
#include "SFTP/TcpProxy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

using namespace tarvel;
using testing::SshdFixture;
using testing::TcpProxy;
namespace fs = std::filesystem;

namespace {

double seconds(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void sh(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

constexpr int64_t kPart = 261'120;  // the drive's ranged-read part size

void ourRead(const SFTPConnected& c, const std::string& path, int64_t size) {
    auto slots = std::make_shared<SFTPSlots>(24);
    auto handle = c.sftp->open(path, SFTPWire::READ_);
    std::atomic<int64_t> next{0}, total{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 24; ++i)
        workers.emplace_back([&] {
            for (int64_t part; (part = next.fetch_add(1)) * kPart < size;) {
                auto bytes = SFTPTransfers::readAll(*c.sftp, handle, part * kPart, std::min(kPart, size - part * kPart), slots);
                total += static_cast<int64_t>(bytes.size());
            }
        });
    for (auto& w : workers) w.join();
    c.sftp->close(handle);
    if (total != size) throw std::runtime_error("short read");
}

void ourWrite(const SFTPConnected& c, const std::string& path, int64_t size) {
    auto slots = std::make_shared<SFTPSlots>(32);
    std::string chunk(8 << 20, 'x');
    auto handle = c.sftp->open(path, SFTPWire::WRITE_ | SFTPWire::CREAT | SFTPWire::TRUNC);
    for (int64_t offset = 0; offset < size; offset += static_cast<int64_t>(chunk.size()))
        SFTPTransfers::writeAll(*c.sftp, handle, std::string_view(chunk).substr(0, std::min<int64_t>(chunk.size(), size - offset)),
                                static_cast<uint64_t>(offset), slots);
    c.sftp->close(handle);
}

}  // namespace

int main() {
    const int64_t mb = std::getenv("SFTP_BENCH_MB") ? std::atoll(std::getenv("SFTP_BENCH_MB")) : 1024;
    const int64_t size = mb << 20;
    SshdFixture sshd;
    const std::string dir = sshd.folder().string();
    const std::string key = dir + "/root_ed25519";
    sh("head -c " + std::to_string(size) + " /dev/urandom > '" + dir + "/src.bin'");
    const fs::path mount = sshd.folder() / "mnt";
    fs::create_directories(mount);
    std::printf("file size: %lld MiB\n", static_cast<long long>(mb));

    for (int delay : {0, 25}) {
        TcpProxy proxy(sshd.port(), std::chrono::milliseconds(delay));
        const std::string port = std::to_string(proxy.port());
        const std::string ssh = "-i '" + key + "' -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR";
        auto connected = SSHConnect::connect(sshd.rootLogin(proxy.port()));
        std::printf("%2d ms  pieces: read %u, write %zu bytes (round trip %.1f ms)\n", delay,
                    SFTPTransfers::readPiece(connected.sftp->limits()),
                    SFTPTransfers::writePiece(connected.sftp->limits(), "handle", connected.sftp->roundTrip()),
                    std::chrono::duration<double, std::milli>(connected.sftp->roundTrip()).count());

        double ours[2], sftp[2], sshfs[2];
        ours[0] = seconds([&] { ourRead(connected, dir + "/src.bin", size); });
        ours[1] = seconds([&] { ourWrite(connected, dir + "/ours.bin", size); });
        {
            std::ofstream(dir + "/get") << "get " << dir << "/src.bin /dev/null\n";
            std::ofstream(dir + "/put") << "put " << dir << "/src.bin " << dir << "/sftp.bin\n";
        }
        const std::string sftpCommand = "sftp -q -P " + port + " " + ssh + " -b '" + dir;
        sftp[0] = seconds([&] { sh(sftpCommand + "/get' root@127.0.0.1 > /dev/null"); });
        sftp[1] = seconds([&] { sh(sftpCommand + "/put' root@127.0.0.1 > /dev/null"); });
        sh("sshfs -p " + port + " -o IdentityFile='" + key +
           "',StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null root@127.0.0.1:'" + dir + "' '" + mount.string() + "'");
        try {
            sshfs[0] = seconds([&] { sh("dd if='" + mount.string() + "/src.bin' of=/dev/null bs=1M status=none"); });
            sshfs[1] = seconds([&] {
                sh("dd if='" + dir + "/src.bin' of='" + mount.string() + "/sshfs.bin' bs=1M conv=fsync status=none");
            });
        } catch (...) {
            std::system(("fusermount3 -u -z '" + mount.string() + "'").c_str());
            throw;
        }
        sh("fusermount3 -u '" + mount.string() + "'");
        connected.ssh->close();

        const char* what[] = {"read", "write"};
        for (int i = 0; i < 2; ++i) {
            double rate = static_cast<double>(mb) / ours[i];
            std::printf("%2d ms  %-5s  ours %7.1f MB/s  sftp %7.1f MB/s  sshfs %7.1f MB/s  ratio vs sftp %.2fx  vs sshfs %.2fx\n",
                        delay, what[i], rate, mb / sftp[i], mb / sshfs[i], sftp[i] / ours[i], sshfs[i] / ours[i]);
        }
        std::fflush(stdout);
    }
    return 0;
}
