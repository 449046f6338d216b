/*
 * Checks which paths are withheld, what is kept of them, and how kinds, identities and subjects
 * survive a trip through JSON. The helpers build fixed 32-byte identities, load expected JSON from
 * the test data folder and turn a decoding failure into its message. The larger tests run tables
 * of named cases and print the name on failure. Subject JSON is compared as text with stored
 * files, and because subject equality passes over the folder, folders are compared separately.
 */
#include "core/foundation/ordered_document.h"
#include "core/sensors/path_omission.h"

#include <fstream>
#include <sstream>
#include <unordered_set>

#include <gtest/gtest.h>

#include "core/foundation/hex_text.h"

namespace tarnu {
namespace {

using nlohmann::json;

// Trailing newlines are dropped because dump writes none, so a stored file may end in one. A file
// that cannot be opened gives an empty string, which then fails the comparison.
std::string golden(const std::string& name) {
    std::ifstream in(std::string(TARNU_TESTDATA_DIR) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Gives a run of rising values from first, wrapping after 255: bytes(3, 254) is 254, 255, 0.
std::vector<std::uint8_t> bytes(std::size_t count, std::uint8_t first = 0) {
    std::vector<std::uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

// The dereference holds because the length is fixed at 32. opaque() is the run 0 to 31 and
// opaque(1) the run 1 to 32, so the two are different identities.
OpaqueOmissionID opaque(std::uint8_t first = 0) { return *OpaqueOmissionID::make(bytes(32, first)); }

// An empty result means that the decode succeeded. An exception of a type outside the JSON library
// passes through and fails the test.
template <typename Decode>
std::string decodeError(Decode decode) {
    try {
        decode();
    } catch (const json::exception& e) {
        return e.what();
    }
    return "";
}

TEST(PathOmissionKind, RawValues) {
    // The texts are gathered in the order of kAllPathOmissionKinds, so the comparison below pins
    // the spelling of each kind and its place.
    std::vector<std::string_view> texts;
    for (auto kind : kAllPathOmissionKinds) {
        texts.push_back(toString(kind));
        EXPECT_EQ(pathOmissionKindFromJson(pathOmissionKindToJson(kind)), kind);
    }
    EXPECT_EQ(texts, (std::vector<std::string_view>{"launchAgentProgram", "persistencePath", "listenerExecutable",
                                                    "sshKeyFile"}));
    // Matching is by exact case. The parser answers an unknown text with an empty optional, where
    // the JSON reader throws.
    EXPECT_FALSE(parsePathOmissionKind("SSHKeyFile"));
    EXPECT_THROW(pathOmissionKindFromJson(json("sshkeyfile")), json::exception);
}

TEST(PathColumnOmission, CaptureOnlyForLineBreaks) {
    // folder is empty both when nothing is omitted and when an omission has no folder to show;
    // omitted tells the two apart.
    struct Case {
        const char* name;
        std::string path;
        bool omitted;
        std::optional<std::string> folder;
    };
    // One slash and 79 letters are exactly 80 bytes, the longest folder allowed. The table adds
    // one letter to reach 81.
    const std::string eighty = "/" + std::string(79, 'd');
    // With the slash this comes to 88 bytes in 30 characters, so the folder keeps within the
    // character limit and is refused by the byte limit.
    std::string ninetyBytes = "/";
    for (int i = 0; i < 29; ++i) ninetyBytes += "\xe6\x96\x87";  // 29 three-byte characters
    // Some literals are split before a "b" or "c" because a hex escape takes in every hex digit
    // after it, so "\xa8c" would not be the byte A8 and a letter. Where a break sits in the last
    // part, as in "/a/b\r\nc", the folder "/a" stays showable; in "/a\nb/c" the break is in the
    // folder itself, so the path is omitted with no folder. The first case has a tab and an
    // override but no line break, and is not omitted.
    const Case cases[] = {
        {"plain", "/Users/ann/a b\t\xe2\x80\xae" "c", false, {}},
        {"line feed in last part", "/Users/ann/Library/LaunchAgents/x\ny.plist", true, "/Users/ann/Library/LaunchAgents"},
        {"line feed at the end", "/x\n", true, "/"},
        {"relative", "docs/a\nb", true, std::nullopt},
        {"break in a folder", "/a\nb/c", true, std::nullopt},
        {"U+2028", "/a/b\xe2\x80\xa8" "c", true, "/a"},
        {"U+2029", "/a/b\xe2\x80\xa9", true, "/a"},
        {"U+0085", "/a/b\xc2\x85" "c", true, "/a"},
        {"CR LF", "/a/b\r\nc", true, "/a"},
        {"vertical tab", "/a/b\vc", true, "/a"},
        {"form feed", "/a/b\fc", true, "/a"},
        {"tab alone", "/a/b\tc", false, {}},
        {"80-byte folder", eighty + "/\n", true, eighty},
        {"81-byte folder", eighty + "d/\n", true, std::nullopt},
        {"90 bytes in 30 characters", ninetyBytes + "/\n", true, std::nullopt},
        {"folder ending in a space", "/a /\n", true, std::nullopt},
        {"folder with an override", "/a\xe2\x80\xae" "b/\n", true, std::nullopt},
        {"trailing slash is the last one", "/a/b\n/", true, std::nullopt},
        {"empty", "", false, {}},
    };
    for (const auto& c : cases) {
        const auto omission = PathColumnOmission::capture(PathOmissionKind::sshKeyFile, c.path);
        // A mismatch ends the test here, since the checks below dereference the omission. Cases
        // that rightly have none are skipped on the next line.
        ASSERT_EQ(omission.has_value(), c.omitted) << c.name;
        if (!omission) continue;
        EXPECT_EQ(omission->kind, PathOmissionKind::sshKeyFile) << c.name;
        EXPECT_EQ(omission->directory.spelling(), c.folder) << c.name;
    }
}

TEST(PathColumnOmission, FingerprintIsTheDigestOfTheWholePath) {
    const auto omission =
        PathColumnOmission::capture(PathOmissionKind::launchAgentProgram, "/Users/ann/Library/LaunchAgents/x\ny.plist");
    ASSERT_TRUE(omission);
    // sha256sum of the path's bytes, line feed included.
    EXPECT_EQ(HexText::lowercase(omission->fingerprint.bytes()),
              "d8e06aad9210443f9b6a0a8917fd6e0abd2112374c202c5e7fdb9dd4a52e56bd");
    // This path differs from the first in the case of its last letter, after the line break and
    // outside the folder.
    const auto other = PathColumnOmission::capture(PathOmissionKind::launchAgentProgram,
                                                   "/Users/ann/Library/LaunchAgents/x\ny.plisT");
    ASSERT_TRUE(other);
    EXPECT_EQ(omission->directory, other->directory);
    // Kind and folder are the same in both, so the fingerprint alone has to make the omissions and
    // their hashes differ.
    EXPECT_NE(omission, other);
    EXPECT_NE(std::hash<PathColumnOmission>{}(*omission), std::hash<PathColumnOmission>{}(*other));
}

TEST(FixedLengthBytes, OnlyThirtyTwo) {
    // Empty input and the lengths on either side of 32 must be refused, so neither padding nor
    // cutting can slip in.
    for (std::size_t n : {0u, 31u, 33u}) {
        EXPECT_FALSE(OpaqueOmissionID::make(bytes(n))) << n;
        EXPECT_FALSE(PathOmissionFingerprint::make(bytes(n))) << n;
    }
    EXPECT_TRUE(OpaqueOmissionID::make(bytes(32)));
    EXPECT_TRUE(PathOmissionFingerprint::make(bytes(32)));
}

TEST(SafeOmissionDirectory, DecodingRetestsTheSpelling) {
    EXPECT_EQ(SafeOmissionDirectory::fromJson(json::parse(R"({"spelling":"/a/b"})")).spelling(), "/a/b");
    EXPECT_EQ(SafeOmissionDirectory::fromJson(json::parse(R"({"spelling":"/"})")).spelling(), "/");
    // A relative folder and, next, one with a line break are well-formed strings that fail the
    // spelling test, so they read as unavailable and do not throw.
    EXPECT_EQ(SafeOmissionDirectory::fromJson(json::parse(R"({"spelling":"docs/old"})")),
              SafeOmissionDirectory::unavailable());
    EXPECT_EQ(SafeOmissionDirectory::fromJson(json::parse(R"({"spelling":"/a\nb"})")),
              SafeOmissionDirectory::unavailable());
    EXPECT_EQ(SafeOmissionDirectory::fromJson(json::parse("{}")), SafeOmissionDirectory::unavailable());
    // A null spelling counts as an absent one.
    EXPECT_EQ(SafeOmissionDirectory::fromJson(json::parse(R"({"spelling":null})")),
              SafeOmissionDirectory::unavailable());
    // The wrong JSON type is an error, unlike a string with unsuitable content; the same goes for
    // an array in place of the folder object.
    EXPECT_THROW(SafeOmissionDirectory::fromJson(json::parse(R"({"spelling":3})")), json::type_error);
    EXPECT_THROW(SafeOmissionDirectory::fromJson(json::parse("[]")), json::type_error);
    EXPECT_EQ(SafeOmissionDirectory::unavailable().toJson().dump(), "{}");
    // containing does not itself look for a break in the last part, so an ordinary path gives its
    // folder too.
    EXPECT_EQ(SafeOmissionDirectory::containing("/a/b/c").toJson().dump(), R"({"spelling":"/a/b"})");
}

TEST(OmissionIdentity, CasesAndPersistence) {
    EXPECT_TRUE(OmissionIdentity::device(opaque()).isPersistent());
    EXPECT_FALSE(OmissionIdentity::session(opaque()).isPersistent());
    // Both sides hold the same 32 bytes, so the difference can come from the variant case alone.
    EXPECT_NE(OmissionIdentity::device(opaque()), OmissionIdentity::session(opaque()));
    EXPECT_NE(std::hash<OmissionIdentity>{}(OmissionIdentity::device(opaque())),
              std::hash<OmissionIdentity>{}(OmissionIdentity::session(opaque())));
    EXPECT_NE(OmissionIdentity::device(opaque(0)), OmissionIdentity::device(opaque(1)));
}

TEST(OmissionIdentity, ReadingErrors) {
    const std::string id = R"({"bytes":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="})";
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // "" when it reads
    };
    // Unknown keys are ignored but do not count towards the one key needed, so {"x":{}} fails just
    // as {} does. The 31-byte case is valid base64 and gets as far as the length test, while "!!"
    // is stopped by the base64 decoder.
    const Case cases[] = {
        {"device", R"({"device":{"_0":)" + id + "}}", ""},
        {"session with an unknown key beside", R"({"x":1,"session":{"_0":)" + id + "}}", ""},
        {"no key", "{}", "Invalid number of keys found, expected one."},
        {"only unknown keys", R"({"x":{}})", "Invalid number of keys found, expected one."},
        {"both", R"({"device":{"_0":)" + id + R"(},"session":{"_0":)" + id + "}}",
         "Invalid number of keys found, expected one."},
        {"31 bytes", R"({"device":{"_0":{"bytes":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg=="}}})",
         "Invalid omission identity"},
        {"not base64", R"({"device":{"_0":{"bytes":"!!"}}})", "not valid base64"},
        {"no _0", R"({"device":{}})", "key '_0' not found"},
    };
    for (const auto& c : cases) {
        const std::string error = decodeError([&] { OmissionIdentity::fromJson(json::parse(c.text)); });
        if (c.error.empty()) {
            EXPECT_EQ(error, "") << c.name;
        } else {
            // The JSON library puts its own prefix, with the exception name and number, before the
            // message, so the expected text is searched for within the error.
            EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        }
    }
}

TEST(PathOmissionSubject, GoldenJson) {
    const PathOmissionSubject withFolder{.kind = PathOmissionKind::launchAgentProgram,
                                         .identity = OmissionIdentity::device(opaque()),
                                         .directory = SafeOmissionDirectory::containing("/Users/ann/Library/LaunchAgents/x")};
    // Comparing the dumped text checks the order of the keys too, which a comparison of parsed
    // values could miss.
    EXPECT_EQ(withFolder.toJson().dump(), golden("omission_subject_device.json"));
    const PathOmissionSubject noFolder{.kind = PathOmissionKind::sshKeyFile,
                                       .identity = OmissionIdentity::session(opaque(1)),
                                       .directory = SafeOmissionDirectory::unavailable()};
    EXPECT_EQ(noFolder.toJson().dump(), golden("omission_subject_session.json"));

    const auto read = PathOmissionSubject::fromJson(OrderedJson::parse(golden("omission_subject_device.json")));
    EXPECT_EQ(read, withFolder);
    // Needed beside the check above, which would pass even if the folder had been lost in reading.
    EXPECT_EQ(read.directory, withFolder.directory);
    EXPECT_EQ(read.toJson().dump(), golden("omission_subject_device.json"));
    // Reads through the other JSON type, which sorts its keys; the reader finds them by name, so
    // their order does not matter.
    const auto back = PathOmissionSubject::fromJson(json::parse(golden("omission_subject_session.json")));
    EXPECT_EQ(back, noFolder);
    EXPECT_EQ(back.directory, SafeOmissionDirectory::unavailable());
}

TEST(PathOmissionSubject, NeedsAllThreeKeys) {
    auto full = json::parse(golden("omission_subject_session.json"));
    for (const char* key : {"kind", "identity", "directory"}) {
        // Each round erases one key from a fresh copy, so a throw is due to that key alone. A
        // missing "directory" fails, although an empty object there would be accepted.
        auto missing = full;
        missing.erase(key);
        EXPECT_THROW(PathOmissionSubject::fromJson(missing), json::exception) << key;
    }
}

TEST(PathOmissionSubject, EqualityIgnoresTheFolder) {
    const PathOmissionSubject a{PathOmissionKind::persistencePath, OmissionIdentity::device(opaque()),
                                SafeOmissionDirectory::containing("/a/b")};
    const PathOmissionSubject b{PathOmissionKind::persistencePath, OmissionIdentity::device(opaque()),
                                SafeOmissionDirectory::unavailable()};
    EXPECT_EQ(a, b);
    // Equal subjects must hash alike, or an unordered set could hold both.
    EXPECT_EQ(std::hash<PathOmissionSubject>{}(a), std::hash<PathOmissionSubject>{}(b));
    // Kind, bytes and folder match those of the first subject, so only the identity case differs.
    const PathOmissionSubject session{PathOmissionKind::persistencePath, OmissionIdentity::session(opaque()),
                                      SafeOmissionDirectory::containing("/a/b")};
    EXPECT_NE(a, session);
    const PathOmissionSubject otherKind{PathOmissionKind::sshKeyFile, OmissionIdentity::device(opaque()),
                                        SafeOmissionDirectory::containing("/a/b")};
    EXPECT_NE(a, otherKind);
}

}  // namespace
}  // namespace tarnu
