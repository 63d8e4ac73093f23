#include "FileSystem/RunOperation.h"

#include "CloudAccess/DriveError.h"
#include "FileSystem/FsLog.h"
#include "Platform/Database/Database.h"

#include <sqlite3.h>

#include <cerrno>
#include <cxxabi.h>
#include <filesystem>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <typeinfo>

namespace tarvel {

const Logger& fsLog() {
    static const Logger log("com.tarveldrive.app.fs", "fs");
    return log;
}

namespace {

std::string typeName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace

int errnoFor(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::system_error& s) {
        const int code = s.code().value();
        const bool local = s.code().category() != std::generic_category() ||
                           dynamic_cast<const std::filesystem::filesystem_error*>(&s) != nullptr;
        // Code 0 is no error at all: never let it pass as success.
        if (!local && code != 0) return code;
        fsLog().error("fs: {} {} {}: {}", pub(typeName(typeid(s))), pub(std::string(s.code().category().name())),
                      pub(static_cast<long>(s.code().value())), why(s.what()));
        // A full local disk, or a length the local disk cannot hold, is the writer's
        // honest answer; any other local failure (a missing chunk or scratch file)
        // says nothing about the item itself.
        if (local && (code == ENOSPC || code == EDQUOT || code == EFBIG)) return code;
    } catch (const db::DatabaseError& d) {
        fsLog().error("fs: {} {} {}: {}", pub(typeName(typeid(d))), pub(std::string("sqlite")),
                      pub(static_cast<long>(d.code())), why(d.what()));
        // A store that cannot grow: the disk is full.
        if (d.primaryCode() == SQLITE_FULL) return ENOSPC;
    } catch (const DriveError& d) {
        if (auto code = d.posixCode()) {
            fsLog().error("fs: refused {}: {}", pub(*code), why(d.errorDescription()));
            return *code;
        }
        fsLog().error("fs: {} {} {}: {}", pub(typeName(typeid(d))), pub(std::string("DriveError")),
                      pub(static_cast<long>(d.status())), why(d.errorDescription()));
    } catch (const std::exception& x) {
        fsLog().error("fs: {} {} {}: {}", pub(typeName(typeid(x))), pub(std::string("exception")), pub(0L),
                      why(x.what()));
    } catch (...) {
        fsLog().error("fs: {} {} {}: {}", pub(std::string("unknown")), pub(std::string("unknown")), pub(0L),
                      std::string());
    }
    return EIO;
}

}  // namespace tarvel
