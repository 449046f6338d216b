#pragma once
// The small values a guard notice carries beside its finding: whether it
// came from a project's open-time check (`CheckScope`), how an AI
// classification bears on it (`AIInfluence`), the trust limit of a
// repository project with its shared observable holder, and `Redacted`, a
// wrapper that never shows what it holds.
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/foundation/ordered_document.h"
#include "core/guard/one_case_object.h"

namespace tarnu {

enum class CheckScope { openTime, openTimeSkipped };
enum class AIInfluence { none, uncorroborated, corroborated };

namespace check_scope {
inline constexpr std::array<std::string_view, 2> kNames = {"openTime", "openTimeSkipped"};
}
namespace ai_influence {
inline constexpr std::array<std::string_view, 3> kNames = {"none", "uncorroborated", "corroborated"};
}

constexpr std::string_view toString(CheckScope scope) { return check_scope::kNames[static_cast<std::size_t>(scope)]; }
constexpr std::string_view toString(AIInfluence ai) { return ai_influence::kNames[static_cast<std::size_t>(ai)]; }

namespace one_case_object {
// {"<case>": {}} for an enumeration without payloads.
template <typename Enum>
OrderedJson bare(Enum value) {
    OrderedJson out = OrderedJson::object();
    out[std::string(toString(value))] = OrderedJson::object();
    return out;
}
}  // namespace one_case_object

namespace check_scope {
inline OrderedJson toJson(CheckScope scope) { return one_case_object::bare(scope); }
template <typename Json>
CheckScope fromJson(const Json& json) {
    return static_cast<CheckScope>(one_case_object::read(json, kNames).first);
}
}  // namespace check_scope

namespace ai_influence {
inline OrderedJson toJson(AIInfluence ai) { return one_case_object::bare(ai); }
template <typename Json>
AIInfluence fromJson(const Json& json) {
    return static_cast<AIInfluence>(one_case_object::read(json, kNames).first);
}
}  // namespace ai_influence

// The one trust limit: the project's worktree membership is unread. No JSON form.
enum class RepoTrustLimit { membershipUnread };

// The trust limit of a project as it stands: the limit issued with the
// notice until the first re-read, then the latest re-read one. Shared by
// every copy of a notice; equal only to itself. Observers are told of each
// change of `reread` or `hasReread`, and only of a real change.
class RepoLiveTrustLimit {
public:
    using Observer = std::function<void()>;

    explicit RepoLiveTrustLimit(std::optional<RepoTrustLimit> issued) : issued_(issued) {}
    RepoLiveTrustLimit(const RepoLiveTrustLimit&) = delete;
    RepoLiveTrustLimit& operator=(const RepoLiveTrustLimit&) = delete;

    std::optional<RepoTrustLimit> issued() const { return issued_; }
    std::optional<RepoTrustLimit> reread() const {
        std::lock_guard lock(mutex_);
        return reread_;
    }
    bool hasReread() const {
        std::lock_guard lock(mutex_);
        return hasReread_;
    }
    // `reread` once re-read, else `issued`.
    std::optional<RepoTrustLimit> current() const {
        std::lock_guard lock(mutex_);
        return hasReread_ ? reread_ : issued_;
    }

    void observe(Observer observer) {
        std::lock_guard lock(mutex_);
        observers_.push_back(std::move(observer));
    }

    // Takes the limit of a re-read; nothing changes, and no one is told,
    // when it was re-read before with the same limit.
    void refresh(std::optional<RepoTrustLimit> limit) {
        std::vector<Observer> tell;
        {
            std::lock_guard lock(mutex_);
            if (hasReread_ && reread_ == limit) return;
            const bool changed = reread_ != limit || !hasReread_;
            reread_ = limit;
            hasReread_ = true;
            if (changed) tell = observers_;
        }
        for (const Observer& o : tell) o();
    }

    bool operator==(const RepoLiveTrustLimit& other) const { return this == &other; }

private:
    const std::optional<RepoTrustLimit> issued_;
    mutable std::mutex mutex_;
    std::optional<RepoTrustLimit> reread_{};
    bool hasReread_ = false;
    std::vector<Observer> observers_;
};

// A value that describes itself as "‹redacted›" whatever it holds; the only
// ways out are `reveal` and copying the wrapper.
template <typename T>
class Redacted {
public:
    static constexpr std::string_view text = "\u2039redacted\u203a";

    explicit Redacted(T value) : value_(std::move(value)) {}

    template <typename F>
    decltype(auto) reveal(F&& f) const {
        return std::forward<F>(f)(value_);
    }
    std::string_view description() const { return text; }
    std::string_view debugDescription() const { return text; }

    friend std::ostream& operator<<(std::ostream& out, const Redacted&) { return out << text; }

private:
    T value_;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::RepoTrustLimit> {
    std::size_t operator()(tarnu::RepoTrustLimit) const noexcept { return std::hash<int>{}(0); }
};
template <>
struct std::hash<tarnu::RepoLiveTrustLimit> {
    std::size_t operator()(const tarnu::RepoLiveTrustLimit& l) const noexcept {
        return std::hash<const void*>{}(&l);
    }
};
