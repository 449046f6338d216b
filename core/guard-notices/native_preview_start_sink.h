#pragma once
// The sink a guard is started with while a native preview activation is
// open: it hands the activation to a guard that asks for it and passes every
// report on to the real sink. `update` keeps the sink protocol's default, so
// the real sink sees it as a notice of the external lane; `recount` and
// `settle` keep their do-nothing defaults and reach nobody.
#include <memory>
#include <optional>

#include "core/guard-notices/guard_protocols.h"
#include "core/host/native_preview_receipt.h"

namespace tarnu {

// A sink that carries the activation of the native preview start in
// progress. A guard that wants the activation asks whether its sink is one.
class NativePreviewActivationProvidingSink : public GuardSink {
public:
    virtual const std::shared_ptr<const NativePreviewActivation>& nativePreviewActivation() const = 0;
};

class NativePreviewStartSink final : public NativePreviewActivationProvidingSink {
public:
    NativePreviewStartSink(std::shared_ptr<GuardSink> forwarding, std::shared_ptr<const NativePreviewActivation> activation)
        : nativePreviewActivation_(std::move(activation)), sink_(std::move(forwarding)) {}

    const std::shared_ptr<const NativePreviewActivation>& nativePreviewActivation() const override {
        return nativePreviewActivation_;
    }
    const std::shared_ptr<GuardSink>& sink() const { return sink_; }

    Task<void> incomplete(AnalysisIncomplete analysis) override { co_await sink_->incomplete(analysis); }
    Task<void> report(const ScanReport& report, const GuardID& from) override { co_await sink_->report(report, from); }
    Task<void> notice(const GuardNotice& notice) override { co_await sink_->notice(notice); }
    Task<void> notice(const GuardNotice& notice, const NoticeLane& lane) override {
        co_await sink_->notice(notice, lane);
    }
    Task<void> nothingToRaise(const NoticeSubject& subject, const GuardID& from,
                              std::optional<CheckScope> scope) override {
        co_await sink_->nothingToRaise(subject, from, scope);
    }
    Task<void> observed(const GuardNotice& notice) override { co_await sink_->observed(notice); }

private:
    std::shared_ptr<const NativePreviewActivation> nativePreviewActivation_;
    std::shared_ptr<GuardSink> sink_;
};

}  // namespace tarnu
