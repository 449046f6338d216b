/*
 * Creates immutable byte blocks on anonymous memory mappings and gives them back to the system on
 * destruction. Both ways of creating one follow the same order: map writable, write, switch to
 * read-only, and only then move the mapping into the object. Until that move a local guard owns
 * the mapping, so an exception or an early exit cannot leak it. Readers check positions against
 * the count of bytes written, while unmapping uses the mapped size.
 */
#include "packs/format/pack_bytes.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "packs/format/pack_error.h"

namespace tarnu {
namespace {

// Unmaps on every way out until released.
struct Mapping {
    void* base = nullptr;
    std::size_t length = 0;
    ~Mapping() {
        if (base != nullptr) ::munmap(base, length);
    }
    // Clears the guard as it hands the address over, so its destructor does nothing and the
    // mapping has exactly one owner.
    void* release() { return std::exchange(base, nullptr); }
};

void* mapWritable(std::size_t length) {
    void* base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure with MAP_FAILED, which is not null; turning it into null lets callers
    // and the guard test for one value. errno is left as mmap set it.
    return base == MAP_FAILED ? nullptr : base;
}

}  // namespace

std::shared_ptr<const PackBytes> PackBytes::make(std::int64_t capacity, const Fill& fill) {
    std::shared_ptr<PackBytes> bytes(new PackBytes());
    if (capacity < 1) {
        // The fill still runs once, on an empty span, so an error it throws reaches the caller
        // here too. Its return value is ignored and the count stays 0.
        fill(std::span<std::uint8_t>{});
        return bytes;
    }
    Mapping mapping;
    mapping.length = static_cast<std::size_t>(capacity);
    mapping.base = static_cast<std::uint64_t>(capacity) > SIZE_MAX ? nullptr : mapWritable(mapping.length);
    if (mapping.base == nullptr) {
        // Saved first, because building the message allocates and could change errno.
        const int error = errno;
        throw PackError(PackError::Code::resource, "files",
                        "mmap of " + std::to_string(capacity) + " bytes: errno " + std::to_string(error));
    }
    auto* buffer = static_cast<std::uint8_t*>(mapping.base);
    const std::int64_t written = fill(std::span<std::uint8_t>(buffer, mapping.length));
    // Sealing comes after the fill, which needs to write, and before the object learns the
    // address.
    if (::mprotect(mapping.base, mapping.length, PROT_READ) != 0) {
        const int error = errno;
        throw PackError(PackError::Code::resource, "files",
                        "mprotect of " + std::to_string(capacity) + " bytes: errno " + std::to_string(error));
    }
    // A returned 100 with capacity 4 is recorded as 4, and a negative result as 0.
    bytes->count_ = std::clamp<std::int64_t>(written, 0, capacity);
    bytes->mapped_ = capacity;
    bytes->data_ = buffer;
    bytes->base_ = mapping.release();
    return bytes;
}

std::shared_ptr<const PackBytes> PackBytes::copying(std::span<const std::uint8_t> source) {
    std::shared_ptr<PackBytes> bytes(new PackBytes());
    if (source.empty()) return bytes;
    Mapping mapping;
    mapping.length = source.size();
    mapping.base = mapWritable(mapping.length);
    if (mapping.base != nullptr) {
        std::memcpy(mapping.base, source.data(), source.size());
        // If sealing fails, control falls through to the heap copy, and the guard unmaps the
        // unused mapping on return.
        if (::mprotect(mapping.base, mapping.length, PROT_READ) == 0) {
            bytes->count_ = bytes->mapped_ = static_cast<std::int64_t>(source.size());
            bytes->data_ = static_cast<const std::uint8_t*>(mapping.base);
            bytes->base_ = mapping.release();
            return bytes;
        }
    }
    // No mapping to be had: an ordinary copy keeps the caller going.
    bytes->heap_.reset(new std::uint8_t[source.size()]);
    std::memcpy(bytes->heap_.get(), source.data(), source.size());
    // base_ and mapped_ keep their null and 0, so the destructor skips munmap and heap_ frees the
    // copy.
    bytes->data_ = bytes->heap_.get();
    bytes->count_ = static_cast<std::int64_t>(source.size());
    return bytes;
}

std::shared_ptr<const PackBytes> PackBytes::copying(std::string_view source) {
    return copying(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(source.data()), source.size()));
}

PackBytes::~PackBytes() {
    // munmap needs the full mapped length; count_ may be smaller.
    if (base_ != nullptr) ::munmap(base_, static_cast<std::size_t>(mapped_));
}

std::uint8_t PackBytes::operator[](std::int64_t position) const {
    if (position < 0 || position >= count_) std::abort();
    return data_[position];
}

std::span<const std::uint8_t> PackBytes::slice(std::int64_t from, std::int64_t to) const {
    // An empty slice is allowed, even at the end: with a count of 10, from 10 to 10 passes and
    // from 5 to 11 aborts.
    if (from < 0 || to < from || to > count_) std::abort();
    return {data_ + from, static_cast<std::size_t>(to - from)};
}

bool PackBytes::operator==(const PackBytes& other) const {
    if (this == &other) return true;
    // Capacity plays no part. The zero test keeps memcmp away from null data pointers of empty
    // blocks.
    return count_ == other.count_ && (count_ == 0 || std::memcmp(data_, other.data_, size()) == 0);
}

}  // namespace tarnu
