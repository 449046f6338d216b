/*
 * Builds publisher identities with their keyed tags, and takes the boot reading that ages a
 * ledger. Failures are not reported: an unreadable identifier ends as an empty `boot`, which
 * `LedgerState::advance` then refuses.
 */
#include "ledger/reservations.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>

#include "core/base/unicode.h"

namespace tarnu {

PublisherID PublisherID::firstParty(std::string_view name) { return PublisherID{"first-party", std::string(name)}; }

PublisherID PublisherID::catalog(std::string_view catalog, std::string_view publisher) {
    std::string name = std::to_string(catalog.size());
    name += ':';
    name.append(catalog);
    name += '/';
    name.append(publisher);
    return PublisherID{"catalog", std::move(name)};
}

KeyedHash::Tag PublisherID::tag(const DeviceKey& key) const {
    std::string message = kind;
    // The zero byte marks where the kind ends; without it "ab" + "c" and "a" + "bc" would give one
    // tag.
    message.push_back('\0');
    message.append(name);
    return KeyedHash::hmacSha256(key.publishers().bytes(), message);
}

BootClock BootClock::read(const std::filesystem::path& bootId, const Clock& clock) {
    BootClock reading;
    const int fd = ::open(bootId.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        std::array<char, 64> buffer{};
        std::size_t filled = 0;
        // A read may return fewer bytes than asked for, so it repeats until the end, an error or
        // 64 bytes.
        while (filled < buffer.size()) {
            const ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
            if (n <= 0) break;
            filled += static_cast<std::size_t>(n);
        }
        ::close(fd);
        std::string_view text(buffer.data(), filled);
        text = text.substr(0, text.find('\0'));
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        // The 64-byte cut can split a character, which is repaired here too.
        reading.boot = unicode::repairUtf8(text);
    }
    // Taken after the identifier, as the age must never count time before it.
    const auto nanos = clock.now().time_since_epoch().count();
    // A negative count would wrap to a huge uptime.
    reading.uptime = nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
    return reading;
}

BootClock BootClock::now() { return read(bootIdFile, Clock::system()); }

}  // namespace tarnu
