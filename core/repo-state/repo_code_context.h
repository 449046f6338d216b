#pragma once
// The few source lines shown around a repository finding, with the spans to
// mark and the lines to highlight.
//
// A context is never kept in the form it arrives in: every way of making one
// rebuilds it into a bounded, display-safe form: at most five lines around
// one focus line, each at most 160 characters with no invisible character,
// at most a given number of bytes in all, and marks and highlights only on
// lines whose text survived unchanged. Columns and mark lengths count UTF-16
// code units.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/findings/excerpt.h"
#include "core/findings/notice_evidence.h"
#include "core/foundation/ordered_document.h"
#include "core/base/text_units.h"

namespace tarnu {

struct RepoCodeContext {
    using Mark = NoticeEvidence::Mark;

    static constexpr std::int64_t maxLines = 5;
    static constexpr std::int64_t maxLineCharacters = 160;
    static constexpr std::int64_t maxLineBytes = 4096;
    static constexpr std::int64_t maxMarks = 800;  // marks looked at; the rest are ignored
    static constexpr std::int64_t defaultMaxBytes = 4096;

    Excerpt excerpt{};
    std::vector<Mark> marks{};
    // Empty, or per shown line the column (at least 1) where it starts in the
    // file's line; empty means every line starts at column 1.
    std::vector<std::int64_t> lineStartColumns{};

    // The rebuilt context, its lines' bytes together at most `maxBytes`;
    // absent when the limit is below 1, the first line below 1, there are no
    // lines, the start columns do not match the lines, or only empty lines
    // remain.
    static std::optional<RepoCodeContext> make(const Excerpt& excerpt, const std::vector<Mark>& marks,
                                               const std::vector<std::int64_t>& lineStartColumns,
                                               Bytes maxBytes = Bytes(defaultMaxBytes));

    // This context rebuilt with the running budget as its byte limit; the
    // budget is lowered by the bytes of the result's lines. Absent, with the
    // budget unchanged, when the rebuild fails.
    std::optional<RepoCodeContext> within(Bytes& budget) const;

    // The text without control and format scalars (U+200D stays) and without
    // the Hangul fillers U+115F, U+1160, U+3164 and U+FFA0.
    static std::string withoutInvisibles(std::string_view text);

    // The text when it has at most `maxBytes` bytes; otherwise its longest
    // run of whole leading characters within that many bytes.
    static std::string prefix(std::string_view text, Bytes maxBytes);

    // True when the span of `length` UTF-16 units from `column` lies inside
    // `line` (whose first unit has the column `startColumn`) and both its
    // ends fall on character boundaries.
    static bool markFits(std::int64_t column, std::int64_t length, std::string_view line, std::int64_t startColumn);

    // "excerpt", "marks" and "lineStartColumns", always.
    OrderedJson toJson() const;

    // "excerpt" is required; "marks" reads leniently (at most 800 elements,
    // malformed ones skipped); "lineStartColumns" may be missing or null but
    // must otherwise be a list of integers. The result is the rebuilt
    // context; a failed rebuild is the corrupted-value error
    // "Invalid repo context".
    static RepoCodeContext fromJson(const OrderedJson& json);
    static RepoCodeContext fromJson(const nlohmann::json& json);

    // Field by field; line texts compare under canonical equivalence.
    bool operator==(const RepoCodeContext& other) const;
};

}  // namespace tarnu

// Line texts by their NFC forms, so that equal contexts hash alike.
template <>
struct std::hash<tarnu::RepoCodeContext> {
    std::size_t operator()(const tarnu::RepoCodeContext& context) const;
};
