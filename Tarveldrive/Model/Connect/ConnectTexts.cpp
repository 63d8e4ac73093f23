#include "Tarveldrive/Model/Connect/ConnectTexts.h"

#include "AccountBootstrap/AccountError.h"
#include "CloudAccess/DriveError.h"
#include "Platform/UnicodeText.h"
#include "SFTP/SFTPError.h"

namespace tarvel::app {

std::string connectReadable(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ConnectMessage& e) {
        return e.what();
    } catch (const SFTPError& e) {
        return e.errorDescription();
    } catch (const AccountError& e) {
        return e.errorDescription();
    } catch (const DriveError&) {
        return "something went wrong. please try again.";
    } catch (const std::exception& e) {
        return lowercased(e.what());
    } catch (...) {
    }
    return "something went wrong. please try again.";
}

}  // namespace tarvel::app
