#pragma once
// An opaque token of an opened native preview. It has no fields and is never
// coded; two receipts are the same only when they are the same object, so it
// is held by shared pointer and compared by identity.
#include <memory>

namespace tarnu {

class NativePreviewReceipt {
public:
    static std::shared_ptr<const NativePreviewReceipt> make() { return std::make_shared<const NativePreviewReceipt>(); }
    NativePreviewReceipt() = default;
    NativePreviewReceipt(const NativePreviewReceipt&) = delete;
    NativePreviewReceipt& operator=(const NativePreviewReceipt&) = delete;
};

}  // namespace tarnu
