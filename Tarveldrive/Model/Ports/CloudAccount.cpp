#include "Tarveldrive/Model/Ports/CloudAccount.h"

#include <stdexcept>

namespace tarvel::app {

std::string CloudAccount::shareLink(const Item&, const std::string&, std::stop_token) {
    throw std::runtime_error("this account makes no share links.");
}

}  // namespace tarvel::app
