// Bytes that hold a secret: keys, recovery entropy, recovery phrases.
//
// Every buffer a SecureBytes ever owns is overwritten (OPENSSL_cleanse) before it is
// given back to the allocator, including the old buffer when the bytes grow and the
// buffer of a value that is destroyed or assigned over. Moving hands the buffer over
// without copying it. Equality runs in constant time for equal lengths.
// A plain value: not synchronised; share it between threads only for reading.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace tarvel {

namespace detail {
void wipe(void* p, std::size_t n);

// An allocator that wipes memory before freeing it.
template <typename T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <typename U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        wipe(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <typename U>
    friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) noexcept { return true; }
};
}  // namespace detail

class SecureBytes {
public:
    SecureBytes() = default;
    // `count` zero bytes.
    explicit SecureBytes(std::size_t count) : bytes_(count) {}
    explicit SecureBytes(std::string_view bytes) : bytes_(bytes.begin(), bytes.end()) {}

    char* data() { return bytes_.data(); }
    const char* data() const { return bytes_.data(); }
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(bytes_.data()); }
    const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(bytes_.data()); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    std::string_view view() const { return {bytes_.data(), bytes_.size()}; }

    void append(std::string_view more) { bytes_.insert(bytes_.end(), more.begin(), more.end()); }
    void push_back(char c) { bytes_.push_back(c); }
    // Shrinking keeps the buffer; the dropped bytes are wiped with it when it is freed.
    void resize(std::size_t count) { bytes_.resize(count); }
    void reserve(std::size_t count) { bytes_.reserve(count); }

    friend bool operator==(const SecureBytes& a, const SecureBytes& b);

private:
    std::vector<char, detail::WipingAllocator<char>> bytes_;
};

}  // namespace tarvel
