#pragma once
// The two opaque tokens of native previews: a receipt, handed out by an
// opened preview and carried by scan reports and notices, and an activation,
// standing for one native preview start. Neither has fields or is coded, and
// neither takes part in the equality of what carries it; two tokens are the
// same only when they are the same object, so they are held by shared
// pointer and compared by identity. Their only text is a fixed mask.
#include <memory>
#include <ostream>
#include <string_view>

namespace tarnu {

class NativePreviewReceipt {
public:
    static constexpr std::string_view text = "\u2039native preview receipt\u203a";

    static std::shared_ptr<const NativePreviewReceipt> make() { return std::make_shared<const NativePreviewReceipt>(); }
    NativePreviewReceipt() = default;
    NativePreviewReceipt(const NativePreviewReceipt&) = delete;
    NativePreviewReceipt& operator=(const NativePreviewReceipt&) = delete;

    std::string_view description() const { return text; }
    std::string_view debugDescription() const { return text; }
};

class NativePreviewActivation {
public:
    static constexpr std::string_view text = "\u2039native preview activation\u203a";

    static std::shared_ptr<const NativePreviewActivation> make() {
        return std::make_shared<const NativePreviewActivation>();
    }
    NativePreviewActivation() = default;
    NativePreviewActivation(const NativePreviewActivation&) = delete;
    NativePreviewActivation& operator=(const NativePreviewActivation&) = delete;

    std::string_view description() const { return text; }
    std::string_view debugDescription() const { return text; }
};

inline std::ostream& operator<<(std::ostream& out, const NativePreviewReceipt& r) { return out << r.description(); }
inline std::ostream& operator<<(std::ostream& out, const NativePreviewActivation& a) { return out << a.description(); }

}  // namespace tarnu
