/*
 * Builds the sensor row of a held paste by turning the concept's name into snake case and pairing
 * it with a fixed false for authentication. The conversion goes character by character, with plain
 * arithmetic for ASCII and ICU's case data for the rest. The column ids are function-local
 * statics, so they are made on first use and shared by reference afterwards.
 */
#include "paste/events/paste_columns.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/base/unicode.h"
#include "core/sensors/sensor_columns.h"

namespace tarnu::PasteColumns {

namespace {

// A single scalar with the upper-case property, or a character that is its
// own upper-case form and is cased.
bool isUpperCase(std::string_view character) {
    const std::u32string scalars = unicode::scalars(character);
    if (scalars.size() == 1) return u_hasBinaryProperty(static_cast<UChar32>(scalars[0]), UCHAR_UPPERCASE);
    bool cased = false;
    // Being unchanged by upper-casing is not enough, since a symbol made of several scalars is
    // unchanged too; at least one scalar must be cased. "E" with a combining accent passes both
    // tests, while "e" with one changes and fails.
    for (char32_t s : scalars) cased = cased || u_hasBinaryProperty(static_cast<UChar32>(s), UCHAR_CASED);
    if (!cased) return false;
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(character.data(),
                                                                                  static_cast<int32_t>(character.size())));
    icu::UnicodeString upper = text;
    upper.toUpper(icu::Locale::getRoot());
    return upper == text;
}

std::string lowerCase(std::string_view character) {
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(character.data(), static_cast<int32_t>(character.size())));
    // The root locale keeps the result independent of the user's language; Turkish rules, for one,
    // map the letter i differently.
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

const ColumnID& concept_() {
    static const ColumnID id = SensorColumns::id("concept");
    return id;
}

const ColumnID& authenticated() {
    static const ColumnID id = SensorColumns::id("authenticated");
    return id;
}

const std::set<ColumnID>& all() {
    static const std::set<ColumnID> ids = {concept_(), authenticated()};
    return ids;
}

std::string snakeCase(std::string_view text) {
    std::string out;
    // Leaves a quarter extra for the added underscores: "downloadAndRun" has 14 bytes, reserves 17
    // and needs 16. More capitals only cost a reallocation.
    out.reserve(text.size() + text.size() / 4);
    for (std::string_view character : unicode::characters(text)) {
        // ASCII needs no table; the rest asks ICU.
        if (character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80) {
            const char c = character[0];
            if (c >= 'A' && c <= 'Z') {
                out += '_';
                out += static_cast<char>(c - 'A' + 'a');
            } else {
                out += c;
            }
        } else if (isUpperCase(character)) {
            out += '_';
            out += lowerCase(character);
        } else {
            out.append(character);
        }
    }
    return out;
}

SensorColumnMap columns(RuleConcept held) {
    return {{concept_(), SensorValue::code(snakeCase(toString(held)))},
            {authenticated(), SensorValue::boolean(false)}};
}

}  // namespace tarnu::PasteColumns
