/*
 * Maps rule concepts and scopes to their fixed texts and back, and builds the reason phrase shown
 * for a concept. Two full tables are read by a concept's position in the enum, so a case added,
 * removed or moved there needs the same change in both. A third, shorter table is searched by
 * concept and overrides the general reason in the script scope. The tables are constant and the
 * functions keep no state, so calls need no order or locking.
 */
#include "rules/engine/rule_concept.h"

#include <string>

namespace tarnu {
namespace {

// Rows are filled by aggregate initialization, so the field order here is the column order of the
// table below.
struct ConceptRow {
    // Read by both toString and parseRuleConcept. It must be unique, because parsing returns the
    // first equal row, and non-empty, because an empty one would make the empty string parse as a
    // concept.
    std::string_view raw;
    // Stands on its own: concepts with closely related wording can differ. splitDownloadRun is
    // waivable, while downloadMarkedExecutable is not.
    bool waivable;
    // Not unique, so a title cannot be turned back into a concept: downloadAndRun,
    // inlineFetchExec, outputAsCommand and splitDownloadRun share one title.
    std::string_view scriptTitle;
};

// In declaration order.
constexpr ConceptRow kConceptRows[kRuleConceptCount] = {
    {"downloadAndRun", true, "Script downloads and runs code from the internet"},
    {"decodeHidden", false, "Script decodes hidden content before running it"},
    {"removeQuarantine", false, "Script removes macOS quarantine protection"},
    {"appleScript", false, "Script runs AppleScript commands"},
    {"passwordPrompt", false, "Script asks for your password"},
    {"keychainRead", false, "Script reads your saved passwords"},
    {"persistence", false, "Script installs something that starts at login"},
    {"makeExecutable", false, "Script makes a file executable and runs it"},
    {"background", false, "Script keeps running in the background"},
    {"inlineCode", false, "Script runs code passed inline"},
    {"obfuscated", false, "Script contains obfuscated code"},
    {"decodeAndRun", false, "Script decodes hidden content before running it"},
    {"inlineFetchExec", true, "Script downloads and runs code from the internet"},
    {"appleScriptShell", false, "Script runs AppleScript commands"},
    {"reverseShell", false, "Script opens a remote control connection"},
    {"outputAsCommand", true, "Script downloads and runs code from the internet"},
    {"mountsImage", false, "Script mounts a downloaded disk image"},
    {"splitDownloadRun", true, "Script downloads and runs code from the internet"},
    {"invisibleCharacters", false, "Script hides part of its text"},
    {"lookalikeLetters", false, "Script hides part of its text"},
    {"controlCharacters", false, "Script hides part of its text"},
    {"pushedOutOfView", false, "Script hides part of its text"},
    {"encodedPayload", false, "Script decodes hidden content before running it"},
    {"passwordCheck", false, "Script checks your password"},
    {"coversTracks", false, "Script erases its tracks"},
    {"closesTerminal", false, "Script closes Terminal"},
    {"tooLongToCheck", false, "Script contains obfuscated code"},
    {"nestedTooDeep", false, "Command nesting exceeds the checker's limit"},
    {"ifsSpacing", false, "Script contains obfuscated code"},
    {"patternCommand", false, "Script contains obfuscated code"},
    {"encodedCommand", false, "Script contains obfuscated code"},
    {"variableCommand", false, "Script contains obfuscated code"},
    {"cacheContentExecution", false, "Command runs content recovered from browser cache"},
    {"cacheContentPreparation", false, "Command makes a file recovered from browser cache executable"},
    {"downloadMarkedExecutable", false, "Script downloads a file and makes it executable"},
    {"guardTampering", false, "Script changes Tarnu's own checks"},
};

// Both fields have the same type, so swapped texts in a row still compile. English comes first,
// then Vietnamese.
struct ReasonPair {
    std::string_view en;
    // UTF-8 bytes, so size() counts bytes and not letters, and comparisons with it are bytewise.
    std::string_view vi;
};

// General reasons, in declaration order (texts are NFC UTF-8).
constexpr ReasonPair kGeneralReasons[kRuleConceptCount] = {
    {"downloads code from the internet and runs it", "tải mã từ internet về và chạy nó"},
    {"feeds text straight into a shell", "đưa văn bản thẳng vào shell để chạy"},
    {"turns off macOS protection for a downloaded file", "tắt lớp bảo vệ của macOS cho tệp tải về"},
    {"uses AppleScript to download and run code", "dùng AppleScript để tải và chạy mã"},
    {"asks for your password", "hỏi mật khẩu của bạn"},
    {"reads your saved passwords", "đọc mật khẩu đã lưu"},
    {"installs something that starts at login", "cài thứ tự chạy mỗi khi đăng nhập"},
    {"runs code the way malware often does", "chạy mã theo cách thường thấy ở mã độc"},
    {"runs code the way malware often does", "chạy mã theo cách thường thấy ở mã độc"},
    {"runs code the way malware often does", "chạy mã theo cách thường thấy ở mã độc"},
    {"hides its real command in encoded text", "giấu lệnh thật trong văn bản đã mã hoá"},
    {"decodes hidden text and runs it", "giải mã một đoạn văn bản ẩn rồi chạy nó"},
    {"runs a program that downloads and executes code", "chạy một chương trình tải mã về và thực thi"},
    {"uses AppleScript to download and run code", "dùng AppleScript để tải và chạy mã"},
    {"opens a connection that lets someone else control this Mac", "mở kết nối cho phép người khác điều khiển máy Mac này"},
    {"downloads code from the internet and runs it", "tải mã từ internet về và chạy nó"},
    {"opens a downloaded disk image", "mở một ảnh đĩa tải từ internet"},
    {"downloads a file and then runs it", "tải một tệp về rồi chạy nó"},
    {"contains invisible characters that hide what it says", "chứa ký tự vô hình che giấu nội dung thật"},
    {"uses look-alike letters to pass as a familiar command", "dùng chữ cái giả dạng để trông như một lệnh quen thuộc"},
    {"contains hidden control characters", "chứa ký tự điều khiển ẩn"},
    {"pushes part of the command out of view", "đẩy một phần lệnh ra khỏi tầm nhìn"},
    {"hides its real command in encoded text", "giấu lệnh thật trong văn bản đã mã hoá"},
    {"checks your Mac password", "kiểm tra mật khẩu máy Mac của bạn"},
    {"erases your command history", "xoá lịch sử lệnh của bạn"},
    {"closes your terminal", "đóng cửa sổ terminal"},
    {"is too long to check completely", "quá dài để kiểm tra hết"},
    {"contains commands nested too deeply to check completely", "chứa lệnh lồng quá nhiều tầng nên không thể kiểm tra hết"},
    {"uses $IFS in place of spaces to hide the real command", "dùng $IFS thay cho dấu cách để giấu lệnh thật"},
    {"spells its command with wildcards so you can't read it", "viết tên lệnh bằng ký tự đại diện để bạn khó đọc ra"},
    {"builds its command name from encoded characters", "ghép tên lệnh từ các ký tự đã mã hoá"},
    {"assembles its command from variables to hide what runs", "ghép lệnh từ các biến để giấu thứ sẽ chạy"},
    {"runs content recovered from browser cache", "chạy nội dung khôi phục từ bộ nhớ đệm trình duyệt"},
    {"makes a file recovered from browser cache executable", "cấp quyền chạy cho một tệp khôi phục từ bộ nhớ đệm trình duyệt"},
    {"downloads a file and makes it executable", "tải một tệp về và đặt quyền thực thi cho tệp đó"},
    {"switches off or changes Tarnu's own checks", "tắt hoặc thay đổi chính các lớp kiểm tra của Tarnu"},
};

// A row is found by its concept and not by its place, so the list may leave concepts out and stand
// in any order. If a concept were listed twice, the earlier row would win.
struct ScriptReason {
    // The trailing underscore is needed because concept is a keyword since C++20.
    RuleConcept concept_;
    std::string_view en;
    std::string_view vi;
};

// Reasons used only in the script scope.
constexpr ScriptReason kScriptReasons[] = {
    {RuleConcept::decodeHidden, "decodes hidden content before running it", "giải mã nội dung ẩn trước khi chạy"},
    {RuleConcept::appleScript, "runs AppleScript commands", "chạy lệnh AppleScript"},
    {RuleConcept::makeExecutable, "makes a file executable and runs it", "cấp quyền chạy cho một tệp rồi chạy nó"},
    {RuleConcept::background, "keeps running in the background", "tiếp tục chạy ngầm"},
    {RuleConcept::inlineCode, "runs code passed inline", "chạy đoạn mã được truyền trực tiếp"},
    {RuleConcept::obfuscated, "hides what it does in obfuscated code", "che giấu việc nó làm bằng mã bị làm rối"},
    {RuleConcept::lookalikeLetters, "uses look-alike letters to hide what it does", "dùng chữ cái giả dạng để che giấu việc nó làm"},
    {RuleConcept::pushedOutOfView, "pushes part of its text out of view", "đẩy một phần nội dung ra khỏi tầm nhìn"},
    {RuleConcept::coversTracks, "erases its tracks", "xóa dấu vết của nó"},
    {RuleConcept::tooLongToCheck, "hides what it does in obfuscated code", "che giấu việc nó làm bằng mã bị làm rối"},
    {RuleConcept::ifsSpacing, "hides what it does in obfuscated code", "che giấu việc nó làm bằng mã bị làm rối"},
    {RuleConcept::patternCommand, "hides what it does in obfuscated code", "che giấu việc nó làm bằng mã bị làm rối"},
    {RuleConcept::encodedCommand, "hides what it does in obfuscated code", "che giấu việc nó làm bằng mã bị làm rối"},
    {RuleConcept::variableCommand, "hides what it does in obfuscated code", "che giấu việc nó làm bằng mã bị làm rối"},
    {RuleConcept::downloadMarkedExecutable, "downloads a file and makes it executable", "tải một tệp về và đặt quyền thực thi cho tệp đó"},
};

// The index is not checked, so the argument must be a declared case. guardTampering, at position
// 35, reads the last row. The returned reference is to static data and stays valid.
const ConceptRow& row(RuleConcept concept_) { return kConceptRows[position(concept_)]; }

// Returns a view of the chosen text, not of the pair, so the result outlives a temporary pair such
// as the one reason() builds from a script row. A language other than vi gets the English text.
std::string_view pick(const ReasonPair& pair, Language language) {
    return language == Language::vi ? pair.vi : pair.en;
}

}  // namespace

// The view points at a string literal and stays valid for the whole run, so callers may keep it
// without copying.
std::string_view toString(RuleConcept concept_) { return row(concept_).raw; }

// The inverse of toString over the same column, so a renamed raw value changes both directions at
// once.
std::optional<RuleConcept> parseRuleConcept(std::string_view raw) {
    // The loop index serves as row number and enum value alike. For "removeQuarantine" the scan
    // stops at i = 2, and casting 2 gives RuleConcept::removeQuarantine.
    for (std::size_t i = 0; i < kRuleConceptCount; ++i)
        if (kConceptRows[i].raw == raw) return static_cast<RuleConcept>(i);
    // Unknown text, including a known name in other case or with spaces around it, ends here, so
    // the caller decides what a failed parse means.
    return std::nullopt;
}

bool waivable(RuleConcept concept_) { return row(concept_).waivable; }

std::string_view scriptTitle(RuleConcept concept_) { return row(concept_).scriptTitle; }

// Separate from the concept overload: both enums are scoped and do not convert to each other, so
// the argument type alone picks the function.
std::string_view toString(RuleScope scope) {
    // There is no default label, which lets a compiler with switch warnings point out a scope
    // added to the enum but not here.
    switch (scope) {
        case RuleScope::script: return "script";
        case RuleScope::paste: return "paste";
        case RuleScope::hook: return "hook";
    }
    // Reached only by a value outside the three cases, such as one cast from an integer. It keeps
    // the function from running off its end without a return.
    return "script";
}

// Compares against toString of the listed scopes, so the texts are written down once. A new scope
// must also join kAllRuleScopes, or its text would not parse.
std::optional<RuleScope> parseRuleScope(std::string_view raw) {
    for (RuleScope scope : kAllRuleScopes)
        if (toString(scope) == raw) return scope;
    return std::nullopt;
}

namespace ConceptStrings {

// Tries three sources in turn: the script table, the phrase with a host, the general table. The
// result is an owned string because the host variant is assembled at run time.
std::string reason(RuleConcept concept_, std::optional<std::string_view> host, RuleScope scope, Language language) {
    // Goes first, so a script row beats the host phrase. The two concepts that take a host have no
    // script row, and so still name it in scripts; adding a row for one would drop the host there.
    if (scope == RuleScope::script) {
        for (const ScriptReason& r : kScriptReasons)
            if (r.concept_ == concept_) return std::string(pick({r.en, r.vi}, language));
    }
    // Tests whether a host is present, not whether it has text. Other concepts ignore it:
    // splitDownloadRun with "x.example" still gives "downloads a file and then runs it".
    if (host && (concept_ == RuleConcept::downloadAndRun || concept_ == RuleConcept::outputAsCommand)) {
        // The prefix ends in a space and the suffix below starts with one, so the host needs none
        // of its own. An empty host therefore leaves two spaces in a row.
        std::string text = language == Language::vi ? "tải mã từ " : "downloads code from ";
        text += *host;
        text += language == Language::vi ? " về và chạy nó" : " and runs it";
        return text;
    }
    // Covers the paste and hook scopes, which share their wording, and scripts without a row of
    // their own.
    return std::string(pick(kGeneralReasons[position(concept_)], language));
}

}  // namespace ConceptStrings

}  // namespace tarnu
