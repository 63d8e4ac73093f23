/*
 * Sorts an exception by rethrowing it inside a try block, since an exception_ptr gives no other
 * way to see its type. The listed types hand back the pointer they came in, so their payload
 * survives; status codes and everything unlisted get a newly made exception. Both functions need a
 * non-null pointer, as std::rethrow_exception requires.
 */
#include "SFTP/SFTPTranslate.h"

#include "CloudAccess/AuthError.h"
#include "CloudAccess/DriveError.h"
#include "Platform/Cancelled.h"
#include "Platform/HttpSession.h"
#include "SFTP/SFTPError.h"
#include "SFTP/SFTPWire.h"

namespace tarvel {

namespace {
std::exception_ptr connectionLost() {
    return std::make_exception_ptr(TransportError(TransportError::Kind::connectionLost, "the sftp connection was lost"));
}
}  // namespace

std::exception_ptr sftpTranslate(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const DriveError&) {
        return error;
    } catch (const SFTPError&) {
        return error;
    } catch (const TransportError&) {
        return error;
    } catch (const AuthError&) {
        return error;
    } catch (const Cancelled&) {
        return error;
    } catch (const SFTPFromTheTop&) {
        return error;
    } catch (const SFTPStatusError& e) {
        switch (e.code()) {
            case SFTPWire::NO_SUCH_FILE: return std::make_exception_ptr(DriveError(DriveError::Kind::notFound));
            case SFTPWire::PERMISSION_DENIED:
                return std::make_exception_ptr(DriveError::http(403, "permissionDenied", e.message()));
            case SFTPWire::NO_CONNECTION:
            case SFTPWire::CONNECTION_LOST: return connectionLost();
            // FAILURE (4), for one, ends here as http 400 "sftp", so isNetworkError says false for
            // it; only codes 6 and 7 above turn into a lost connection.
            default: return std::make_exception_ptr(DriveError::http(400, "sftp", e.message()));
        }
    } catch (...) {
        return connectionLost();
    }
}

bool isNetworkError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const TransportError&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace tarvel
