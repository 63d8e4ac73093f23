#include "CloudStack/Backends.h"

#include "CloudAccess/CloudSessions.h"
#include "Dropbox/DropboxClient.h"
#include "GoogleDrive/DriveClient.h"
#include "SFTP/SFTPDrive.h"

#include <mutex>

namespace tarvel::Backends {

namespace {

std::shared_ptr<CloudDrive> build(CloudProvider provider, const CloudSessions::ClientParts& p) {
    HttpSession& session = p.session ? *p.session : HttpSession::shared();
    switch (provider) {
        case CloudProvider::google: return std::make_shared<DriveClient>(session, p.token, p.wide);
        case CloudProvider::dropbox: return std::make_shared<DropboxClient>(session, p.token, p.deletedID, p.store);
        case CloudProvider::sftp: {
            // The drive keeps a plain pointer to the store: its deleter holds a share.
            auto store = p.store;
            return std::shared_ptr<CloudDrive>(new SFTPDrive(p.token, store.get(), p.timeout, p.idleCheck),
                                               [store](CloudDrive* d) { delete d; });
        }
    }
    throw BackendNotReady(provider);
}

}  // namespace

BackendNotReady::BackendNotReady(CloudProvider provider)
    : std::runtime_error(Provider::displayName(provider) + "s aren't supported yet") {}

void registerBuiltIn() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (CloudProvider provider : Provider::allCases)
            CloudSessions::registerClient(provider,
                                          [provider](const CloudSessions::ClientParts& p) { return build(provider, p); });
    });
}

void close(CloudProvider provider, CloudDrive& drive) {
    switch (provider) {
        case CloudProvider::google:
        case CloudProvider::dropbox: return;
        case CloudProvider::sftp:
            if (auto* sftp = dynamic_cast<SFTPDrive*>(&drive)) sftp->close();
            return;
    }
}

void onReached(CloudProvider provider, CloudDrive& drive, std::function<void()> reached) {
    if (provider != CloudProvider::sftp) return;
    if (auto* sftp = dynamic_cast<SFTPDrive*>(&drive)) sftp->runner().setOnReached(std::move(reached));
}

void removeLeftovers(CloudProvider provider, CloudDrive& drive, std::stop_token stop) {
    if (provider != CloudProvider::sftp) return;
    if (auto* sftp = dynamic_cast<SFTPDrive*>(&drive)) sftp->removeLeftovers(std::move(stop));
}

}  // namespace tarvel::Backends
