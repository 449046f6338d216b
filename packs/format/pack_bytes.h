#pragma once
// The bytes of one pack file once read: a private anonymous mapping that is
// filled once, then made read-only before anyone else sees it, and shared by
// reference (std::shared_ptr) by every reader of the pack, never copied. A
// later write into the bytes faults instead of silently changing a file that
// passed its checks. The mapping is released with the last owner.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace tarnu {

class PackBytes {
public:
    // Writes into the buffer from its start and returns how many bytes it
    // wrote (at most the buffer's size), or throws a PackError.
    using Fill = std::function<std::int64_t(std::span<std::uint8_t>)>;

    // Maps `capacity` bytes (none when capacity < 1), calls `fill` once,
    // records the count and seals the mapping read-only. A failed mapping
    // throws PackError resource at "files" ("mmap of N bytes: errno E"); what
    // `fill` throws passes on after the mapping is released.
    static std::shared_ptr<const PackBytes> make(std::int64_t capacity, const Fill& fill);

    // A sealed copy of the bytes; mapped and count are both their length, and
    // an empty input maps nothing. Where the system refuses the mapping, the
    // copy is held on the heap instead (base absent, mapped 0) rather than
    // failing.
    static std::shared_ptr<const PackBytes> copying(std::span<const std::uint8_t> bytes);
    static std::shared_ptr<const PackBytes> copying(std::string_view bytes);

    PackBytes(const PackBytes&) = delete;
    PackBytes& operator=(const PackBytes&) = delete;
    ~PackBytes();

    std::int64_t count() const { return count_; }
    // The first byte of the mapping, or null when nothing was mapped.
    const void* base() const { return base_; }
    std::int64_t mapped() const { return mapped_; }

    // The collection: positions 0 up to count. A position outside it is a
    // caller error and stops the process.
    std::int64_t startIndex() const { return 0; }
    std::int64_t endIndex() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return static_cast<std::size_t>(count_); }
    const std::uint8_t* data() const { return data_; }
    const std::uint8_t* begin() const { return data_; }
    const std::uint8_t* end() const { return data_ + count_; }
    std::uint8_t operator[](std::int64_t position) const;
    // Bytes [from, to); bounds as for the subscript.
    std::span<const std::uint8_t> slice(std::int64_t from, std::int64_t to) const;

    std::span<const std::uint8_t> bytes() const { return {data_, size()}; }
    std::string_view view() const { return {reinterpret_cast<const char*>(data_), size()}; }

    template <typename Body>
    decltype(auto) withUnsafeBytes(Body&& body) const {
        return std::forward<Body>(body)(std::as_bytes(bytes()));
    }
    template <typename Body>
    decltype(auto) withContiguousStorageIfAvailable(Body&& body) const {
        return std::forward<Body>(body)(bytes());
    }

    std::vector<std::uint8_t> toVector() const { return {begin(), end()}; }

    // Same object, or the same bytes in the same order.
    bool operator==(const PackBytes& other) const;

private:
    PackBytes() = default;

    const std::uint8_t* data_ = nullptr;
    void* base_ = nullptr;
    std::int64_t count_ = 0;
    std::int64_t mapped_ = 0;
    std::unique_ptr<std::uint8_t[]> heap_;
};

}  // namespace tarnu
