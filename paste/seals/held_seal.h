#pragma once
// The keyed values of a held paste.
//
// With the paste-held key (derived by the sealed ledger for `purpose()`), a
// paste text has a reference (its spool file's name, sent in every event
// about it) and a digest (kept only in the private spool record). Run and
// clear proofs are keyed by the digest and bound to a time in whole seconds,
// so only a process that saw the record, or the text and the key, can make
// one. Every value is 32 lowercase hexadecimal characters: the first 16
// bytes of an HMAC-SHA256 tag.
//
// All pure; any thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "ledger/symmetric_key.h"

namespace tarnu::PasteHeldSeal {

// The purpose name of the paste-held key.
std::string_view purpose();

// Trailing CR and LF are not part of the text that is keyed, so the shell
// may pass a paste with or without its final line break.
std::string ref(std::string_view paste, const SymmetricKey& key);
std::string digest(std::string_view paste, const SymmetricKey& key);

// Keyed with the digest text's own bytes, exactly as given.
std::string proof(std::string_view digest, std::int64_t at);
std::string clearedProof(std::string_view digest, std::int64_t at);

// True for exactly 32 characters of 0-9 and a-f: the form of every reference,
// digest and proof.
bool isKeyedHex(std::string_view text);

}  // namespace tarnu::PasteHeldSeal
