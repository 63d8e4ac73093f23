/*
 * Turns an error code or a stored exception into a short text for display.
 */
#include "Tarveldrive/Model/Actions/ErrorText.h"

#include <cctype>

namespace tarvel::app {

namespace {

// The system's messages start with a capital; the application's texts don't.
std::string lowered(std::string text) {
    if (!text.empty()) text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace

std::string errorText(const std::error_code& error) { return lowered(error.message()) + "."; }

std::string errorText(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::system_error& e) {
        return errorText(e.code());
    } catch (const std::exception& e) {
        if (*e.what()) return e.what();
    } catch (...) {
    }
    // Reached for a null pointer, an empty what() and exceptions of other types.
    return "something went wrong.";
}

}  // namespace tarvel::app
