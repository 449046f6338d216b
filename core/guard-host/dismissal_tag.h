#pragma once
// The tag under which the guard host files a dismissal: a keyed code over
// one guard id and the stable copy of one subject, so that the subject is
// never kept in clear and two notices about one subject that differ only in
// how it is presented share a tag. Tags outlive the process in the saved
// host state: the message bytes below never change.
//
// Message: {"guardID":…,"subject":…} written by `JsonEncoding::sorted` in
// its bare-solidus form (compact, keys sorted at every depth, "/" as is).
// Tag: HMAC-SHA256 of the message under the dismissal key, in 64 lower-case
// hexadecimal characters. A subject whose texts are not well-formed UTF-8
// has no message and so no tag.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/ordered_document.h"
#include "core/guard-notices/notice_subject.h"
#include "core/guard/guard_id.h"
#include "ledger/key_labels.h"
#include "ledger/symmetric_key.h"

namespace tarnu {

namespace DismissalTag {

// The derivation purpose of the dismissal key; read by the application.
inline constexpr std::string_view keyPurpose = KeyLabels::dismissalPurpose;

// What a tag covers; written, never read.
struct Named {
    GuardID guardID;
    NoticeSubject subject;  // the stable copy
    OrderedJson toJson() const;
};

// The bytes that are tagged; absent when a text is not well-formed UTF-8.
std::optional<std::string> message(const GuardID& guardID, const NoticeSubject& subject);

std::optional<std::string> make(const GuardID& guardID, const NoticeSubject& subject, const SymmetricKey& key);

}  // namespace DismissalTag

// The lower-case hexadecimal text of HMAC-SHA256 over `message` under `key`:
// every tag of the guard host.
std::string hostTag(const SymmetricKey& key, std::string_view message);

}  // namespace tarnu
