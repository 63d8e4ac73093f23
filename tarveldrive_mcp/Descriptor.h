// An owned file descriptor, and the few calls every descriptor-based operation
// of the server shares. Owning the descriptor of what was checked is what keeps
// a tool acting on that very item while other programs rename, swap or link
// things on the disk.
// A Descriptor is a move-only value; use it from one thread at a time.
#pragma once

#include <sys/stat.h>

#include <string>
#include <utility>

namespace tarvel::mcp {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~Descriptor() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    void reset(int fd = -1);
    // Gives up ownership without closing.
    int release() { return std::exchange(fd_, -1); }
    // Another descriptor of the same open item; throws the platform's error.
    Descriptor duplicate() const;

private:
    int fd_ = -1;
};

// The name of a descriptor in this process's descriptor folder: opening or
// changing it acts on the very item the descriptor holds, whatever has been
// renamed or swapped since (the item itself, never a link in its place).
std::string procPath(int fd);

// Where the item of a descriptor lies now, as a path; empty if unknown.
std::string pathOf(int fd);

// Opens `name` in `folder` as a handle only (O_PATH), not following a link.
// Answers an invalid descriptor with errno set on failure.
Descriptor openHandle(int folder, const std::string& name);

// The same for a folder, opened to be read (its names listed); refuses a link.
Descriptor openFolder(int folder, const std::string& name);

// Reopens the item a handle holds for reading (O_RDONLY plus `flags`), the
// very item and never one put in its place. Throws the platform's error.
Descriptor reopen(int handle, int flags);

// What is at a descriptor; throws the platform's error.
struct stat statOf(int fd);

// The text of the link a handle holds (opened without following it).
// Throws the platform's error.
std::string linkText(int handle);

}  // namespace tarvel::mcp
