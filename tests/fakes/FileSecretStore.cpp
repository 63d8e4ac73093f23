/*
 * Keeps each secret as the raw bytes of a file named after it, with a missing file read as no
 * secret.
 */
#include "fakes/FileSecretStore.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tarvel::testing {

FileSecretStore::FileSecretStore(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
}

std::optional<std::string> FileSecretStore::get(const std::string& name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void FileSecretStore::set(const std::string& bytes, const std::string& name) const {
    static std::atomic<int> counter{0};
    // The process id separates processes and the counter separates threads, so concurrent writers
    // of one secret use different temporary files.
    auto temp = folder_ / (name + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + temp.string());
    }
    // The temporary file sits in the same folder because a rename cannot cross file systems.
    std::filesystem::rename(temp, folder_ / name);
}

void FileSecretStore::remove(const std::string& name) const { std::filesystem::remove(folder_ / name); }

}  // namespace tarvel::testing
