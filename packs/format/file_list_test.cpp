/*
 * Exercises the pack reader against real folders built in a temporary directory, and the list
 * rules against manifests held in memory. A fixture writes files and a manifest describing them,
 * and a test then makes the two disagree or puts something other than a plain file in place.
 * Refusals are compared as full description strings, so the location, code and detail of an error
 * are all pinned, as is which of several errors wins. Limits are tried at the exact value and one
 * past it.
 */
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "core/foundation/hex_text.h"
#include "packs/format/file_list.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using Code = PackError::Code;

// Uses OpenSSL rather than the digest code under test, so a fault in that code cannot hide by
// agreeing with itself. Only the hex conversion is shared.
std::string sha256(std::string_view bytes) {
    std::array<std::uint8_t, 32> digest{};
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return HexText::lowercase(digest);
}

struct Listed {
    std::string path;
    std::int64_t size;
    std::string sha256;
};

// Values are pasted in without JSON escaping, so paths given here must not contain quotes or
// backslashes.
std::string manifestText(const std::vector<Listed>& files) {
    std::string list;
    for (const auto& f : files)
        list += std::string(list.empty() ? "" : ",") + "{\"path\":\"" + f.path + "\",\"size\":" + std::to_string(f.size) +
                ",\"sha256\":\"" + f.sha256 + "\"}";
    return "{\"apiVersion\":2,\"id\":\"com.example.pack\",\"version\":\"1.0.0\",\"minCoreVersion\":\"1.0.0\","
           "\"catalogVersion\":2,\"license\":\"MIT\",\"files\":[" +
           list + "],\"rules\":[],\"maxRisk\":\"low\",\"strings\":[]}";
}

// A pack folder whose manifest lists the given files with their true sizes
// and digests (unless `listed` overrides them).
struct PackFolder {
    // Must stay declared before root, whose initialiser uses it; members are initialised in
    // declaration order.
    testing::TempDir temp;
    fs::path root = temp / "pack";

    PackFolder() { fs::create_directories(root); }

    void file(const std::string& path, std::string_view bytes) {
        // Creates missing parents, so "rules/a.tsv" can be written without preparing "rules"
        // first.
        fs::create_directories((root / path).parent_path());
        temp.write("pack/" + path, bytes);
    }
    void manifest(const std::vector<Listed>& files) { temp.write("pack/manifest.json", manifestText(files)); }
    // Describes the bytes passed in, not the file on disk, which lets a test list one content and
    // store another.
    Listed listing(const std::string& path, std::string_view bytes) {
        return {path, static_cast<std::int64_t>(bytes.size()), sha256(bytes)};
    }
};

// An empty result means the folder was accepted. Only PackError is caught, so any other exception
// fails the test by itself.
std::string refusal(const fs::path& folder, const PackLimits& limits = PackLimits::standard()) {
    try {
        FileList::read(folder, limits);
        return "";
    } catch (const PackError& e) {
        return e.description();
    }
}

TEST(FileList, ReadsAndProvesListedFiles) {
    PackFolder pack;
    const std::string strings = R"({"pack.name":"Demo"})";
    const std::string table = "a\tb\n";
    pack.file("strings/en.json", strings);
    pack.file("rules/a.tsv", table);
    // An empty file is a legal entry: its limit is 0 and the reader still asks for a one-byte
    // buffer.
    pack.file("rules/e.regex", "");
    // This file and the pipe below are present but not listed, so an open of either would show up
    // among the events.
    pack.file("rules/unlisted.tsv", "not read");
    ASSERT_EQ(::mkfifo((pack.root / "queries.fifo").c_str(), 0600), 0);
    pack.manifest({pack.listing("strings/en.json", strings), pack.listing("rules/a.tsv", table),
                   pack.listing("rules/e.regex", "")});

    // Every open inside the pack is seen: only the manifest and the listed files.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    std::map<int, std::string> folders;
    // An inotify watch covers one directory and not its subfolders, hence one for each. The stored
    // prefix turns an event's bare file name back into a path within the pack.
    for (const char* sub : {"", "rules", "strings"}) {
        const int wd = ::inotify_add_watch(watch, (pack.root / sub).c_str(), IN_OPEN);
        ASSERT_GE(wd, 0);
        folders[wd] = *sub ? std::string(sub) + "/" : "";
    }
    // Runs after the watches are set and before they are drained, so the writes of the setup are
    // not counted.
    const VerifiedFiles files = FileList::read(pack.root, PackLimits::standard());
    // A multiset keeps repeats, so opening a listed file twice would fail the comparison as well.
    std::multiset<std::string> opened;
    // Aligned because the bytes are read through an inotify_event pointer below.
    alignas(inotify_event) char buffer[8192];
    // The descriptor is non-blocking, so an empty queue makes read return -1 and ends the loop
    // instead of hanging.
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* p = buffer; p < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            // An event about the watched directory itself, such as the reader opening the pack
            // folder, has no name and is skipped.
            if (event->len > 0) opened.insert(folders[event->wd] + event->name);
            // Records vary in length: len counts the name with its padding, so the step lands on
            // the next header.
            p += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    EXPECT_EQ(opened, (std::multiset<std::string>{"manifest.json", "strings/en.json", "rules/a.tsv", "rules/e.regex"}));

    const std::string manifest = testing::readFile(pack.root / "manifest.json");
    EXPECT_EQ(std::string(files.manifestBytes.begin(), files.manifestBytes.end()), manifest);
    EXPECT_EQ(files.digest, sha256(manifest));
    EXPECT_EQ(files.manifest.files.size(), 3u);
    ASSERT_EQ(files.contents.size(), 3u);
    EXPECT_EQ(files.contents.at("strings/en.json")->view(), strings);
    EXPECT_EQ(files.contents.at("rules/a.tsv")->view(), table);
    EXPECT_TRUE(files.contents.at("rules/e.regex")->empty());
    // The mapping holds one byte past the declared size, and is read-only.
    EXPECT_EQ(files.contents.at("rules/a.tsv")->mapped(), 5);

    // An unchanged folder reads to the same digest; one changed byte changes it.
    EXPECT_EQ(FileList::read(pack.root, PackLimits::standard()).digest, files.digest);
    // A trailing space leaves the JSON valid with the same meaning, so a changed digest shows that
    // the raw bytes are hashed, not the decoded content.
    pack.temp.write("pack/manifest.json", manifest + " ");
    EXPECT_NE(FileList::read(pack.root, PackLimits::standard()).digest, files.digest);
}

TEST(FileList, RefusalsOfListedFiles) {
    // The manifest lists these four bytes in each case, while the disk holds something else.
    // "abcde" is caught by its reported size before reading, "abc" by the count after reading, and
    // "abce" has the right length, so only the digest tells it apart.
    const std::string body = "abcd";
    const struct {
        std::string name;
        std::function<void(PackFolder&)> make;
        std::string expected;
    } cases[] = {
        {"file link",
         [&](PackFolder& p) {
             p.file("rules/real.tsv", body);
             // The target exists and holds the listed content, so the link alone is the reason for
             // refusal.
             fs::create_symlink("real.tsv", p.root / "rules/a.tsv");
         },
         "rules/a.tsv: notRegularFile (errno " + std::to_string(ELOOP) + ")"},
        {"linked folder",
         [&](PackFolder& p) {
             p.file("real/a.tsv", body);
             // Here the last component is a plain file and the link is the folder above it, which
             // O_NOFOLLOW alone would let through.
             fs::create_directory_symlink("real", p.root / "rules");
         },
         "rules/a.tsv: notRegularFile (errno " + std::to_string(ELOOP) + ")"},
        {"hard link",
         [&](PackFolder& p) {
             p.file("rules/a.tsv", body);
             // Raises the link count of the listed file to 2, although its bytes match the
             // manifest.
             fs::create_hard_link(p.root / "rules/a.tsv", p.root / "second");
         },
         "rules/a.tsv: notRegularFile"},
        {"folder", [&](PackFolder& p) { fs::create_directories(p.root / "rules/a.tsv"); }, "rules/a.tsv: notRegularFile"},
        {"pipe",
         [&](PackFolder& p) {
             fs::create_directories(p.root / "rules");
             // Nothing opens the other end, so an open for reading without O_NONBLOCK would hang
             // here.
             ASSERT_EQ(::mkfifo((p.root / "rules/a.tsv").c_str(), 0600), 0);
         },
         "rules/a.tsv: notRegularFile"},
        {"file in place of folder", [&](PackFolder& p) { p.file("rules", body); },
         "rules/a.tsv: notRegularFile (errno " + std::to_string(ENOTDIR) + ")"},
        {"missing", [&](PackFolder& p) { fs::create_directories(p.root / "rules"); },
         "rules/a.tsv: fileMissing (errno " + std::to_string(ENOENT) + ")"},
        {"shorter", [&](PackFolder& p) { p.file("rules/a.tsv", "abc"); },
         "files[0]: fileMismatch (rules/a.tsv: 3 bytes, listed 4)"},
        {"longer", [&](PackFolder& p) { p.file("rules/a.tsv", "abcde"); }, "rules/a.tsv: fileMismatch (5 > 4)"},
        {"digest", [&](PackFolder& p) { p.file("rules/a.tsv", "abce"); }, "files[0].sha256: fileMismatch (rules/a.tsv)"},
    };
    for (const auto& c : cases) {
        // A fresh folder for each case keeps links and pipes from leaking into the next one.
        PackFolder pack;
        c.make(pack);
        pack.manifest({pack.listing("rules/a.tsv", body)});
        EXPECT_EQ(refusal(pack.root), c.expected) << c.name;
    }
}

TEST(FileList, UnreadableListedFile) {
    // A user whom permissions do not bind, such as root, could open the file, and no refusal would
    // follow.
    if (testing::bypassesFilePermissions()) GTEST_SKIP() << "file permissions are bypassed";
    PackFolder pack;
    pack.file("rules/a.tsv", "abcd");
    fs::permissions(pack.root / "rules/a.tsv", fs::perms::none);
    pack.manifest({pack.listing("rules/a.tsv", "abcd")});
    // EACCES is neither a missing file nor a lack of resources, so it ends up under the general
    // code.
    EXPECT_EQ(refusal(pack.root), "rules/a.tsv: notRegularFile (errno " + std::to_string(EACCES) + ")");
}

TEST(FileList, TheFolderAndTheManifest) {
    PackFolder pack;
    pack.manifest({});
    // An empty file list is valid, which makes this folder a base for the checks below.
    EXPECT_EQ(refusal(pack.root), "");
    fs::create_directory_symlink("pack", pack.temp / "link");
    // A linked folder is refused as not a folder.
    for (const std::string suffix : {"", "/", "//", "/.", "/./"}) {
        SCOPED_TRACE("link" + suffix);
        // Without trimming, these suffixes would make the system resolve the link and open the
        // real folder, and the read would succeed.
        EXPECT_EQ(refusal((pack.temp / "link").native() + suffix),
                  ".: fileMissing (pack directory unreadable (errno " + std::to_string(ENOTDIR) + "))");
    }
    // Trimming must not break an ordinary folder spelled with a trailing slash.
    EXPECT_EQ(refusal(pack.root.native() + "/"), "");
    EXPECT_EQ(refusal(pack.temp / "none"), ".: fileMissing (pack directory unreadable (errno " +
                                               std::to_string(ENOENT) + "))");
    // The path names a regular file, which O_DIRECTORY refuses with the same errno as a link.
    EXPECT_EQ(refusal(pack.root / "manifest.json"), ".: fileMissing (pack directory unreadable (errno " +
                                                        std::to_string(ENOTDIR) + "))");

    const std::string text = manifestText({});
    PackLimits limits;
    // A limit equal to the text's length must pass; one byte less must refuse, with both numbers
    // in the message.
    limits.manifestBytes = static_cast<std::int64_t>(text.size());
    EXPECT_EQ(refusal(pack.root, limits), "");
    limits.manifestBytes -= 1;
    EXPECT_EQ(refusal(pack.root, limits),
              "manifest.json: oversized (" + std::to_string(text.size()) + " > " + std::to_string(text.size() - 1) + ")");

    pack.temp.write("pack/manifest.json", "{");
    EXPECT_EQ(refusal(pack.root), "manifest.json: malformedJSON (JSON at byte 1: expected a key)");
    fs::remove(pack.root / "manifest.json");
    // The target does not exist, yet ELOOP is expected rather than ENOENT: the link is refused
    // before its target is looked up.
    fs::create_symlink("elsewhere.json", pack.root / "manifest.json");
    EXPECT_EQ(refusal(pack.root), "manifest.json: notRegularFile (errno " + std::to_string(ELOOP) + ")");
}

TEST(FileList, SelfReferenceIsJudgedBeforeAnyFileIsRead) {
    // The two upper-case spellings do not name the manifest's own file on disk, so these refusals
    // come from the normalised path in the list.
    for (const char* path : {"manifest.json", "Manifest.json", "MANIFEST.JSON"}) {
        PackFolder pack;
        pack.manifest({{path, 1, std::string(64, 'a')}});
        EXPECT_EQ(refusal(pack.root),
                  "files[0].path: selfReference (the manifest's digest is anchored outside the pack)")
            << path;
    }
}

// Decodes and judges a list without touching the disk, so entries may name files that do not
// exist.
std::string listRefusal(const std::vector<Listed>& files) {
    try {
        FileList::checkList(PackManifest::decode(manifestText(files), PackLimits::standard()), PackLimits::standard());
        return "";
    } catch (const PackError& e) {
        return e.description();
    }
}

TEST(FileList, CheckList) {
    const std::string digest(64, '0');
    // checkList does not compare digests, so one filler serves all entries.
    const auto entry = [&](std::string path, std::int64_t size = 1) { return Listed{std::move(path), size, digest}; };
    // Each path breaks a rule of place, extension, language or spelling. The valid first entry
    // shows that the index in the message points at the offending one.
    for (const char* path : {"strings/fr.json", "rules/a.yara", "rules/a.txt", "queries/a.tsv", "rules/sub/a.tsv",
                             "rules//a.tsv", "./detector.wasm", "rules/.a.tsv", "Rules/a.tsv", "detector.WASM",
                             "rules/a b.tsv", "manifest.json.bak"})
        EXPECT_EQ(listRefusal({entry("rules/ok.tsv"), entry(path)}),
                  "files[1].path: fileNotAllowed (" + std::string(path) + ")");
    // Covers all eight kinds, with dots, dashes, underscores and digits in the names.
    EXPECT_EQ(listRefusal({entry("rules/a.b-c_d.tsv"), entry("queries/2.sql"), entry("strings/vi.json"),
                           entry("detector.wasm"), entry("sealed.wasm"), entry("rules/x.lzfse"), entry("rules/x.regex"),
                           entry("rules/x.yar")}),
              "");
    // With ".tsv", 61 letters make a piece of 65 bytes, one over the limit of 64; 60 letters make
    // exactly 64 and pass.
    EXPECT_EQ(listRefusal({entry("rules/" + std::string(61, 'a') + ".tsv")}),
              "files[0].path: fileNotAllowed (rules/" + std::string(61, 'a') + ".tsv)");
    EXPECT_EQ(listRefusal({entry("rules/" + std::string(60, 'a') + ".tsv")}), "");
    EXPECT_EQ(listRefusal({entry("rules/a.tsv"), entry("rules/b.tsv"), entry("rules/a.tsv")}),
              "files[2].path: duplicatePath (rules/a.tsv)");
    EXPECT_EQ(listRefusal({entry("queries/a.sql", 65537)}), "files[0].size: oversized (65537 > 65536)");
    EXPECT_EQ(listRefusal({entry("queries/a.sql", 65536)}), "");
    EXPECT_EQ(listRefusal({entry("strings/en.json", 65537)}), "files[0].size: oversized (65537 > 65536)");
    EXPECT_EQ(listRefusal({entry("sealed.wasm", 1048577)}), "files[0].size: oversized (1048577 > 1048576)");
    // Each file of this size passes its own cap. Three add up to 25165824 and exceed the aggregate
    // of 16777216, while two meet it exactly and are accepted.
    const std::int64_t big = 8388608;
    EXPECT_EQ(listRefusal({entry("rules/a.tsv", big), entry("rules/b.tsv", big), entry("rules/c.lzfse", big)}),
              "files: oversized (25165824 bytes > 16777216)");
    // The total is too large here as well, but the bad place is reported because the aggregate is
    // judged last.
    EXPECT_EQ(listRefusal({entry("rules/a.tsv", big), entry("rules/b.tsv", big), entry("rules/c.lzfse", big),
                           entry("other/x")}),
              "files[3].path: fileNotAllowed (other/x)");
    EXPECT_EQ(listRefusal({entry("rules/a.tsv", big), entry("rules/b.tsv", big)}), "");
}

TEST(PackFileKind, KindsAndCaps) {
    using Case = PackFileKind::Case;
    EXPECT_EQ(PackFileKind::of("strings/en.json"), (PackFileKind{Case::strings, "en"}));
    // The language takes part in equality, so two strings files differ although their case is the
    // same.
    EXPECT_NE(PackFileKind::of("strings/en.json"), PackFileKind::of("strings/vi.json"));
    EXPECT_EQ(PackFileKind::of("rules/x.tsv"), (PackFileKind{Case::tsv, ""}));
    EXPECT_EQ(PackFileKind::of("detector.wasm"), (PackFileKind{Case::detectorWasm, ""}));
    // The leading dot refuses this path before an empty language could be looked up.
    EXPECT_EQ(PackFileKind::of("strings/.json"), std::nullopt);
    EXPECT_EQ(PackFileKind::of("rules/" + std::string(87, 'a') + ".tsv"), std::nullopt);  // 97 bytes
    const PackLimits& l = PackLimits::standard();
    const std::pair<const char*, std::int64_t> caps[] = {
        {"strings/en.json", l.stringsBytes}, {"rules/a.tsv", l.tsvBytes},    {"rules/a.lzfse", l.lzfseBytes},
        {"rules/a.regex", l.regexFileBytes}, {"rules/a.yar", l.yarBytes},    {"queries/a.sql", l.sqlBytes},
        {"detector.wasm", l.wasmBytes},      {"sealed.wasm", l.sealedWasmBytes},
    };
    // Dereferencing is fine because each path in the table is an allowed place; a path that
    // stopped being one would have no value here.
    for (const auto& [path, cap] : caps) EXPECT_EQ(PackFileKind::of(path)->cap(l), cap) << path;
}

TEST(FileList, ReadListedCapsTheRead) {
    testing::TempDir temp;
    temp.write("f", "abcdef");
    const int folder = ::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(FileList::readListed(folder, "f", 6, Code::oversized)->view(), "abcdef");
    try {
        // Passing an unrelated code shows that the reader reports excess with the caller's code,
        // not one of its own.
        FileList::readListed(folder, "f", 5, Code::tooMany);
        // Reached only when no exception was thrown, which would otherwise pass unnoticed.
        ADD_FAILURE();
    } catch (const PackError& e) {
        EXPECT_EQ(e.description(), "f: tooMany (6 > 5)");
    }
    try {
        // The ".." would leave the open folder, which RESOLVE_BENEATH refuses with EXDEV whether
        // or not such a file exists.
        FileList::readListed(folder, "../f", 6, Code::oversized);
        ADD_FAILURE();
    } catch (const PackError& e) {
        EXPECT_EQ(e.description(), "../f: notRegularFile (errno " + std::to_string(EXDEV) + ")");
    }
    ::close(folder);
}

}  // namespace
}  // namespace tarnu
