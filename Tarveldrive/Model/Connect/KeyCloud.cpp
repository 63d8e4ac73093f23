#include "Tarveldrive/Model/Connect/KeyCloud.h"

namespace tarvel::app {

std::string encryptionChosenKey(const CloudID& id, const std::string& rootId) {
    return "encryptionChosen." + id.key() + "." + rootId;
}

}  // namespace tarvel::app
