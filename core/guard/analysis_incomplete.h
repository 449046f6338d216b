#pragma once
// Why an analysis did not run to its end: what was being analysed (the
// scope) and why it stopped (the reason). Both are written as their raw
// texts, equal to the case names.
//
// Header-only: the records of other areas carry it without linking the
// guard library.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/findings/json_coding.h"
#include "core/foundation/ordered_document.h"

namespace tarnu {

struct AnalysisIncomplete {
    enum class Scope { pasteCommand, repositoryCommand, agentCommand, screenshot, downloadedFile };
    enum class Reason { workBudget, nestingDepth, inputSize, unreadable, partial, notInspected };

    static constexpr std::array<Reason, 6> allReasons = {Reason::workBudget, Reason::nestingDepth,
                                                         Reason::inputSize,  Reason::unreadable,
                                                         Reason::partial,    Reason::notInspected};

    static constexpr std::string_view toString(Reason reason) {
        switch (reason) {
            case Reason::workBudget: return "workBudget";
            case Reason::nestingDepth: return "nestingDepth";
            case Reason::inputSize: return "inputSize";
            case Reason::unreadable: return "unreadable";
            case Reason::partial: return "partial";
            case Reason::notInspected: return "notInspected";
        }
        return "workBudget";
    }

    static constexpr std::optional<Reason> parseReason(std::string_view raw) {
        for (Reason r : allReasons)
            if (toString(r) == raw) return r;
        return std::nullopt;
    }

    static constexpr std::array<Scope, 5> allScopes = {Scope::pasteCommand, Scope::repositoryCommand,
                                                       Scope::agentCommand, Scope::screenshot, Scope::downloadedFile};

    static constexpr std::string_view toString(Scope scope) {
        switch (scope) {
            case Scope::pasteCommand: return "pasteCommand";
            case Scope::repositoryCommand: return "repositoryCommand";
            case Scope::agentCommand: return "agentCommand";
            case Scope::screenshot: return "screenshot";
            case Scope::downloadedFile: return "downloadedFile";
        }
        return "pasteCommand";
    }

    static constexpr std::optional<Scope> parseScope(std::string_view raw) {
        for (Scope s : allScopes)
            if (toString(s) == raw) return s;
        return std::nullopt;
    }

    Scope scope = Scope::pasteCommand;
    Reason reason = Reason::workBudget;

    // {"scope": …, "reason": …}, in that order.
    OrderedJson toJson() const {
        OrderedJson out = OrderedJson::object();
        out["scope"] = std::string(toString(scope));
        out["reason"] = std::string(toString(reason));
        return out;
    }
    // Any key but "scope" and "reason" fails ("Unknown analysis metadata
    // field") before either is read; a missing key or a text that is no raw
    // value fails too.
    template <typename Json>
    static AnalysisIncomplete fromJson(const Json& json) {
        json_coding::requireObject(json);
        for (auto it = json.begin(); it != json.end(); ++it)
            if (it.key() != "scope" && it.key() != "reason")
                json_coding::corruptedValue(json, "Unknown analysis metadata field");
        const std::string scopeText = json_coding::readString(json_coding::required(json, "scope"));
        const auto parsedScope = parseScope(scopeText);
        if (!parsedScope) json_coding::corruptedValue(json.at("scope"), "no analysis scope \"" + scopeText + "\"");
        const std::string reasonText = json_coding::readString(json_coding::required(json, "reason"));
        const auto parsedReason = parseReason(reasonText);
        if (!parsedReason) json_coding::corruptedValue(json.at("reason"), "no analysis reason \"" + reasonText + "\"");
        return AnalysisIncomplete{*parsedScope, *parsedReason};
    }

    bool operator==(const AnalysisIncomplete&) const = default;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::AnalysisIncomplete> {
    std::size_t operator()(const tarnu::AnalysisIncomplete& a) const noexcept {
        const std::size_t h = std::hash<std::string_view>{}(tarnu::AnalysisIncomplete::toString(a.scope));
        return h ^ (std::hash<std::string_view>{}(tarnu::AnalysisIncomplete::toString(a.reason)) +
                    0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};
