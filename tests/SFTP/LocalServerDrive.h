// A drive over OpenSSH's sftp-server run in a fresh folder of the test's home (no SSH:
// each session starts the server code sshd runs, over pipes), logging in as the
// private sshd's root. Shared by the SFTP drive's tests.
#pragma once

#include "SFTP/SFTPDrive.h"
#include "SFTP/SshdFixture.h"
#include "support/TempHome.h"

#include <filesystem>
#include <memory>

namespace tarvel::testing {

class LocalServerDrive : public TempHome {
protected:
    explicit LocalServerDrive(const SshdFixture& sshd) : sshd_(sshd) {}

    void SetUp() override {
        TempHome::SetUp();
        folder = home() / "drive";
        std::filesystem::create_directories(folder);
        login = sshd_.rootLogin();
        login.folder = folder.string();
    }

    // A drive whose sessions `connect` starts; `store` may be null.
    SFTPDrive& driveOver(SFTPRunner::Connector connect, MetadataStore* store = nullptr) {
        const std::string text = login.encoded();
        made = std::make_unique<SFTPDrive>([text](bool) { return text; }, store, std::chrono::seconds(30),
                                           std::chrono::seconds(60), Clock::system(), std::move(connect));
        return *made;
    }

    std::filesystem::path folder;
    SFTPLogin login;
    std::unique_ptr<SFTPDrive> made;

private:
    const SshdFixture& sshd_;
};

}  // namespace tarvel::testing
