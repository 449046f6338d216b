/*
 * Exercises the path rules and the handle life of a settled file against real files in a temporary
 * folder. The first two tests feed fixed case-sensitivity answers to the rules, so their results
 * do not hang on the disk. The rest share a fixture: file() writes below the allowed root, mint()
 * turns the path into a handle, and redeem or capture uses that handle up. The registry reads its
 * time and the live activation from the fixture, which lets a test age a handle or replace the
 * activation between the two steps.
 */
#include "packs/sealed/sealed_snapshot.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "packs/sealed/test_helpers.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

using sealedtest::await;
namespace fs = std::filesystem;

// Gives the same answer for whatever folder is asked; nullopt plays a folder that cannot tell.
SafeOpen::CaseQuery answering(std::optional<bool> sensitive) {
    return [sensitive](const std::string&) { return sensitive; };
}

// The cases are spelled from the home path as written while the rule resolves the home first, so
// they agree only if the temporary folder's own path holds no links.
TEST(SecretSources, PlacesUnderTheHomeFolder) {
    testing::TempDir dir;
    fs::create_directories(dir / "home/keys");
    fs::create_directory_symlink(dir / "home/keys", dir / "home/.gnupg");
    const std::string h = (dir / "home").string();
    struct Case {
        std::string path;
        std::optional<bool> sensitive;
        bool secret;
    };
    // The three .SSH/config rows differ only in the query's answer: a folder that ignores case
    // matches, one that cannot tell counts as a match too, and a case-sensitive one does not. The
    // .sshx row guards against plain prefix matching. The two keychain files outside the home's
    // secret places are caught by their suffix, in either case of letters.
    const Case cases[] = {
        {h + "/.ssh/id_ed25519", true, true},
        {h + "/.ssh", true, true},
        {h + "/Library/Keychains", true, true},
        {h + "/.SSH/config", false, true},
        {h + "/.SSH/config", std::nullopt, true},
        {h + "/.SSH/config", true, false},
        {h + "/.sshx/config", true, false},
        {h + "/Downloads/x.KEYCHAIN-DB", true, true},
        {"/tmp/login.keychain", true, true},
        {h + "/keys/private.key", true, true},  // the realpath of ~/.gnupg
        {h + "/Library/Application Support/Tarnu/ledger", true, true},
        {h + "/.config/google-chrome/Default/Cookies", true, true},
        {h + "/.config/chromium/Default", true, true},
        {h + "/.config/BraveSoftware/x", true, true},
        {h + "/.config/Bitwarden/data.json", true, true},
        {h + "/.mozilla/firefox/profiles.ini", true, true},
        {h + "/.thunderbird/x", true, true},
        {h + "/.local/share/kwalletd/kdewallet.kwl", true, true},
        {"/Library/Keychains/System.keychain", true, true},
        {h + "/Downloads/setup.dmg", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SealedSnapshot::isSecretSource(c.path, h, answering(c.sensitive)), c.secret) << c.path;
    // The same download that was allowed above turns secret once the home folder does not exist,
    // because no secret place can then be located.
    EXPECT_TRUE(SealedSnapshot::isSecretSource(h + "/Downloads/setup.dmg", h + "/missing"));
}

TEST(PathContainment, ComponentByComponent) {
    struct Case {
        std::string path;
        std::string root;
        std::optional<bool> sensitive;
        bool inside;
    };
    // The root "/" has no components, so it holds each absolute path, while a relative path or
    // root is refused outright. Doubled and trailing slashes vanish: "//a//b/" becomes a, b. With
    // /A against /a the query decides, and nullopt means sensitive here, so the path is outside.
    // In the last row the query ignores case, yet the two spellings still differ after folding.
    const Case cases[] = {
        {"/a/b/c", "/", true, true},
        {"/", "/", true, true},
        {"/a/b/c", "//a//b/", true, true},
        {"/a/b", "/a/b", true, true},
        {"/a/bc", "/a/b", true, false},
        {"/a", "/a/b", true, false},
        {"a/b", "/", true, false},
        {"/a/b", "a", true, false},
        {"/A/b/c", "/a/b", false, true},
        {"/A/b/c", "/a/b", true, false},
        {"/A/b/c", "/a/b", std::nullopt, false},
        {"/a/caf\xc3\xa9", "/a/cafe\xcc\x81", false, false},  // two names on Linux
    };
    for (const auto& c : cases)
        EXPECT_EQ(SealedSnapshot::isInside(c.path, c.root, true, answering(c.sensitive)), c.inside)
            << c.path << " in " << c.root;
}

const PackKey kKey = *PackKey::make(CatalogID::public_(), *PackID::make("com.example.pack"));

// Activations built here differ only in the first uuid byte, so two ids stand for two activations
// of the same pack version.
PackActivation activation(std::uint8_t id) {
    Uuid uuid{};
    uuid.bytes[0] = id;
    return PackActivation{kKey, std::string(64, 'a'), 1, uuid};
}

class SubjectsTest : public ::testing::Test {
protected:
    // The home folder is a sibling of the root, so files in it are outside the allowed folders
    // unless a test passes another home.
    SubjectsTest() {
        fs::create_directories(dir / "root");
        fs::create_directories(dir / "home");
    }

    // Both callbacks hold `this`, so the registry must not be used after the fixture is gone.
    std::shared_ptr<SubjectRegistry> registry(std::int64_t capacity = SubjectRegistry::defaultCapacity) {
        return SubjectRegistry::make(
            SubjectRegistry::defaultLifetime, capacity, [this] { return clock.now(); },
            [this](PackKey) -> Task<std::optional<PackActivation>> {
                // A test may change `live` between calls, so reading it takes the same mutex as
                // writing it.
                std::lock_guard g(m);
                co_return live;
            });
    }

    // Mints for activation(1), the one that `live` starts with; an empty answer means that the
    // registry refused.
    std::optional<SubjectHandle> mint(const std::shared_ptr<SubjectRegistry>& r, const std::string& path,
                                      SensorID sensor = SensorID::fileSettled) {
        const auto subject = CanonicalPath::make(path);
        return await(r->mint(SensorEvent(sensor, subject, {}, std::chrono::system_clock::now()), roots(), activation(1)));
    }

    std::set<CanonicalPath> roots() { return {*CanonicalPath::make((dir / "root").string())}; }
    // Creates missing parent folders and overwrites an existing file. The stream is a temporary
    // that closes at the end of its statement, so the full size is on disk before the path is
    // returned.
    std::string file(const std::string& name, std::size_t size) {
        const auto path = dir / "root" / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << std::string(size, 'z');
        return path.string();
    }

    // Captures as activation(1) with unchanged roots; tests that need other roots or another home
    // call SealedSnapshot::capture themselves.
    SealedSnapshot::Result capture(const std::shared_ptr<SubjectRegistry>& r, SubjectHandle handle,
                                   SealedSnapshot::Probes probes = {}) {
        return await(SealedSnapshot::capture(
            handle, r, activation(1), [this]() -> Task<std::set<CanonicalPath>> { co_return roots(); },
            (dir / "home").string(), std::move(probes)));
    }

    testing::TempDir dir;
    ManualClock clock;
    std::mutex m;
    // What the registry's lookup answers as the pack's current activation; guarded by `m`.
    std::optional<PackActivation> live = activation(1);
};

TEST_F(SubjectsTest, MintRefusals) {
    const auto r = registry();
    const std::string plain = file("plain", 3);
    EXPECT_TRUE(mint(r, plain));
    // The same file was accepted a line earlier, so only the sensor can be the reason for the
    // refusal.
    EXPECT_FALSE(mint(r, plain, SensorID::processLaunch));
    // A folder on the path replaced by a link after the event named it.
    const std::string viaLink = file("d/f", 3);
    // The subject is made before the swap, so it names the path as it was when d was still a real
    // folder.
    const auto subject = CanonicalPath::make(viaLink);
    fs::rename(dir / "root/d", dir / "root/real");
    fs::create_directory_symlink(dir / "root/real", dir / "root/d");
    EXPECT_FALSE(await(r->mint(SensorEvent(SensorID::fileSettled, subject, {}, std::chrono::system_clock::now()), roots(),
                               activation(1))));
    // The same file mints through its real folder, which shows that the link on the path caused
    // the refusal and not the file.
    EXPECT_TRUE(mint(r, (dir / "root/real/f").string()));
    const std::string linked = file("linked", 3);
    // The second name raises the link count to 2, and a file reachable under another name is
    // refused.
    fs::create_hard_link(linked, dir / "root/second");
    EXPECT_FALSE(mint(r, linked));
    EXPECT_FALSE(mint(r, (dir / "root").string()));
    std::ofstream(dir / "home/outside") << "x";
    EXPECT_FALSE(mint(r, (dir / "home/outside").string()));
}

TEST_F(SubjectsTest, RedeemOnceWithinTheLifetimeForTheSameActivation) {
    const auto r = registry();
    const auto first = *mint(r, file("a", 1));
    EXPECT_TRUE(await(r->redeem(first, activation(1))));
    EXPECT_FALSE(await(r->redeem(first, activation(1))));

    const auto other = *mint(r, file("b", 1));
    // A redeem for the wrong activation fails and still spends the handle, so the right activation
    // cannot use it afterwards.
    EXPECT_FALSE(await(r->redeem(other, activation(2))));
    EXPECT_FALSE(await(r->redeem(other, activation(1))));  // used up

    // The two ages sit on either side of the limit: a handle 599 seconds old still redeems, and at
    // exactly 600 it has expired.
    for (const auto& [age, redeems] : {std::pair{599, true}, std::pair{600, false}}) {
        const auto handle = *mint(r, file("c" + std::to_string(age), 1));
        clock.advance(std::chrono::seconds(age));
        EXPECT_EQ(await(r->redeem(handle, activation(1))).has_value(), redeems) << age;
    }

    const auto replaced = *mint(r, file("d", 1));
    {
        // The inner block releases the mutex before the redeem below, whose lookup locks it again;
        // holding it across that call could deadlock.
        std::lock_guard g(m);
        live = activation(3);
    }
    // Handle and caller agree on activation 1, but the live one is now 3, so agreement between
    // those two is not enough.
    EXPECT_FALSE(await(r->redeem(replaced, activation(1))));
}

TEST_F(SubjectsTest, CapacityAndDrop) {
    const auto r = registry(0);  // behaves as 1
    const auto a = *mint(r, file("a", 1));
    // With room for one handle, minting b pushes out the older a.
    const auto b = *mint(r, file("b", 1));
    EXPECT_FALSE(await(r->redeem(a, activation(1))));
    EXPECT_TRUE(await(r->redeem(b, activation(1))));

    const auto three = registry(3);
    const auto c = *mint(three, file("c", 1));
    // Dropping by pack key empties the registry although it had room for three, and the dropped
    // handle no longer redeems.
    await(three->drop(kKey));
    EXPECT_EQ(await(three->count()), 0u);
    EXPECT_FALSE(await(three->redeem(c, activation(1))));
}

TEST_F(SubjectsTest, CaptureSizesAndSecrets) {
    const auto r = registry();
    struct Case {
        std::string path;
        std::optional<SealedSnapshot::Refusal> refusal;
    };
    // The home folder lies inside the root for the secret case.
    fs::create_directories(dir / "root/home/.ssh");
    // The limit is inclusive: 8,388,608 bytes are captured and one byte more is tooLarge. The
    // oversized file still mints, so size is judged only at capture.
    const Case cases[] = {
        {file("empty", 0), std::nullopt},
        {file("exact", SealedSnapshot::maxBytes), std::nullopt},
        {file("over", SealedSnapshot::maxBytes + 1), SealedSnapshot::Refusal::tooLarge},
    };
    for (const auto& c : cases) {
        const auto got = capture(r, *mint(r, c.path));
        if (c.refusal) {
            EXPECT_EQ(got, std::unexpected(*c.refusal)) << c.path;
        } else {
            ASSERT_TRUE(got) << c.path;
            EXPECT_EQ(got->bytes().size(), fs::file_size(c.path));
        }
    }
    // At 20,971,520 bytes this file is also over the size limit, so the expected secretSource
    // shows that secrecy is decided ahead of size.
    const std::string secret = file("home/.ssh/big", 20 << 20);
    const auto handle = *mint(r, secret);
    // Called directly because the home must lie inside the root here; the fixture's own home is
    // outside it, and nothing there would mint.
    const auto got = await(SealedSnapshot::capture(
        handle, r, activation(1), [this]() -> Task<std::set<CanonicalPath>> { co_return roots(); },
        (dir / "root/home").string()));
    EXPECT_EQ(got, std::unexpected(SealedSnapshot::Refusal::secretSource));
}

TEST_F(SubjectsTest, CaptureSeesChangesAndConsumesTheHandle) {
    const auto r = registry();
    const std::string grows = file("grows", 10);
    const auto handle = *mint(r, grows);
    SealedSnapshot::Probes append;
    // Grows the file after its bytes were read, a change that only a check made after the copy can
    // notice.
    append.afterCopy = [&] { std::ofstream(grows, std::ios::app) << "more"; };
    EXPECT_EQ(capture(r, handle, append), std::unexpected(SealedSnapshot::Refusal::changed));
    // The failed capture already spent the handle, so a second try is stale even though the file
    // is still there.
    EXPECT_EQ(capture(r, handle), std::unexpected(SealedSnapshot::Refusal::stale));

    const std::string rewritten = file("rewritten", 10);
    const auto before = *mint(r, rewritten);
    // The file keeps its place but now holds 11 bytes instead of the 10 that were minted, so
    // capture refuses without any probe.
    std::ofstream(rewritten) << "other bytes";
    EXPECT_EQ(capture(r, before), std::unexpected(SealedSnapshot::Refusal::changed));

    const std::string linked = file("linked", 10);
    const auto single = *mint(r, linked);
    // A second name added after the mint is reported as multiplyLinked, not as changed.
    fs::create_hard_link(linked, dir / "root/linked2");
    EXPECT_EQ(capture(r, single), std::unexpected(SealedSnapshot::Refusal::multiplyLinked));

    const std::string cloud = file("cloud", 10);
    SealedSnapshot::Probes dataless;
    dataless.dataless = [](int) { return true; };
    EXPECT_EQ(capture(r, *mint(r, cloud), dataless), std::unexpected(SealedSnapshot::Refusal::unreadable));

    const std::string moved = file("moved", 10);
    const auto gone = *mint(r, moved);
    // Nothing is left under the minted path, and the file is not followed to its new name.
    fs::rename(moved, dir / "root/elsewhere");
    EXPECT_EQ(capture(r, gone), std::unexpected(SealedSnapshot::Refusal::unreadable));

    // The allowed folders change while the file is copied.
    const std::string scoped = file("scoped", 10);
    const auto inScope = *mint(r, scoped);
    // Counts the questions about the allowed folders. The first answer holds the root and later
    // ones only the home, so outsideScope can result only if capture asks again.
    int asked = 0;
    const auto got = await(SealedSnapshot::capture(
        inScope, r, activation(1),
        [&]() -> Task<std::set<CanonicalPath>> {
            if (asked++ == 0) co_return roots();
            co_return std::set<CanonicalPath>{*CanonicalPath::make((dir / "home").string())};
        },
        (dir / "home").string()));
    EXPECT_EQ(got, std::unexpected(SealedSnapshot::Refusal::outsideScope));
}

// Calls copy directly, because mint already refuses a path with a link on it and would never hand
// out such a file.
TEST_F(SubjectsTest, CopyRefusesALinkOnThePath) {
    fs::create_directory(dir / "root/real");
    fs::create_directory_symlink(dir / "root/real", dir / "root/link");
    std::ofstream(dir / "root/real/f") << "x";
    struct stat status {};
    // stat follows the link, so the identity is that of the real file and only the route to it is
    // at fault.
    ASSERT_EQ(::stat((dir / "root/real/f").c_str(), &status), 0);
    const SettledFile viaLink{(dir / "root").string(), (dir / "root/link/f").string(), SubjectIdentity(status),
                              SubjectOrigin{SensorID::fileSettled}, activation(1)};
    EXPECT_EQ(SealedSnapshot::copy(viaLink, roots(), (dir / "home").string(), {}),
              std::unexpected(SealedSnapshot::Refusal::notRegular));
    // The identity is still that of f, yet the answer is notRegular and not changed: the kind of
    // file is reported before a mismatch of identity.
    SettledFile folder = viaLink;
    folder.path = (dir / "root/real").string();
    EXPECT_EQ(SealedSnapshot::copy(folder, roots(), (dir / "home").string(), {}),
              std::unexpected(SealedSnapshot::Refusal::notRegular));
}

}  // namespace
}  // namespace tarnu
