// A fresh process whose first uses of the desktop's buses happen at once: one thread
// asks whether the network is metered (the system bus) while another reaches for the
// keyring (the Secret Service on the session bus), as the program's network watch and
// its first sign-in read do at start. Exits 0 once both returned; a deadlock inside
// the buses' libraries leaves it hanging for its parent to find.
#include "CloudAccess/Keychain.h"
#include "Platform/NetworkMonitor.h"

#include <barrier>
#include <exception>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::barrier start(2);
    std::thread network([&] {
        start.arrive_and_wait();
        (void)tarvel::NetworkMonitor::currentPath();
    });
    std::thread keyring([&] {
        start.arrive_and_wait();
        try {
            (void)tarvel::Keychain("com.tarveldrive.test", std::nullopt, argv[1]).get("first");
        } catch (const std::exception&) {
            // No Secret Service here is an answer too: only the return counts.
        }
    });
    network.join();
    keyring.join();
    return 0;
}
