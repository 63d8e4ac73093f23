// Link targets come from the cloud and steer local paths: the forms and the escape
// check must hold for any text. A stored local form must always resolve inside the
// kept-local folder, and a target judged inside the drive must normalise inside it.
#include "CloudRecords/LinkPath.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string target(reinterpret_cast<const char*>(data), size);
    const std::string mount = "/home/u/Tarvel Drive";
    if (auto local = tarvel::LinkPath::local(target, "/home/u")) {
        if (!tarvel::LinkPath::isInside(*local, "/home/u/.tarveldrive/local")) std::abort();
        if (tarvel::LinkPath::normalize(*local) != *local) std::abort();
    }
    if (!target.empty() && target.front() == '/' && !tarvel::LinkPath::escapesDrive(target, 0, mount) &&
        !tarvel::LinkPath::isInside(tarvel::LinkPath::normalize(target), mount))
        std::abort();
    (void)tarvel::LinkPath::portable(target, mount + "/google/docs", mount);
    (void)tarvel::LinkPath::storedLocal(target, "/home/u");
    return 0;
}
