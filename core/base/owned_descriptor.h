#pragma once
// A file descriptor closed when its owner goes; never copied. A moved-from
// owner holds none (-1), and `reset` closes the one held before taking
// another.
#include <unistd.h>

#include <utility>

namespace tarnu {

class OwnedDescriptor {
public:
    OwnedDescriptor() = default;
    explicit OwnedDescriptor(int fd) : fd_(fd) {}
    ~OwnedDescriptor() { close(); }
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
    OwnedDescriptor(OwnedDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        close();
        fd_ = fd;
    }

private:
    void close() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd_ = -1;
};

}  // namespace tarnu
