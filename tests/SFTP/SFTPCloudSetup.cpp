/*
 * Registers an SFTP cloud in steps that build on each other: the login goes into the secret store,
 * the folders and the database are made, the account is set up over a live drive, and the settings
 * entry comes last, so a setup that throws leaves no cloud listed.
 */
#include "SFTP/SFTPCloudSetup.h"

#include "CloudAccess/CloudSessions.h"
#include "CloudAccess/Keychain.h"
#include "AccountBootstrap/AccountBootstrap.h"
#include "SFTP/SFTPDrive.h"
#include "Store/MetadataStore.h"
#include "Store/Paths.h"
#include "Store/Settings.h"

namespace tarvel::testing {

CloudID connectSFTPCloud(const SFTPLogin& login, const std::string& name) {
    const CloudID cloud = CloudID::freshSFTP();
    const auto appGroup = Paths::bundleAppGroup();
    Paths paths = Paths::forAppGroup(appGroup);
    CloudSessions::auth(cloud, TDConfig(), std::chrono::seconds(0), paths.secretsDir())->commit(login.signedIn());
    paths.createDirectories();
    auto store = std::make_shared<MetadataStore>(paths.dbURL(cloud));
    const std::string text = login.encoded();
    // The drive gets a bare pointer, so the store has to stay alive until the drive is closed.
    auto drive = std::make_shared<SFTPDrive>([text](bool) { return text; }, store.get());
    {
        AccountBootstrap boot(drive, store, std::make_shared<Keychain>("com.tarveldrive", std::nullopt, paths.secretsDir()), cloud);
        boot.discover(login.email(), {});
        boot.chooseNoEncryption();
    }
    drive->close();
    Settings::forAppGroup(appGroup).add(cloud, name);
    return cloud;
}

}  // namespace tarvel::testing
