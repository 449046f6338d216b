#pragma once
// Why an analysis did not run to its end.
#include <array>
#include <optional>
#include <string_view>

namespace tarnu {

struct AnalysisIncomplete {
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
};

}  // namespace tarnu
