// Turns encryption on in a store's account row from another process, as the
// application does while the file system's sync engine pulls.
// Usage: td_account_elsewhere <database file> <key file id>
#include "Store/MetadataStore.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    try {
        tarvel::MetadataStore store(argv[1]);
        return store.setAccountEncryption(true, true, std::string(argv[2])) ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
