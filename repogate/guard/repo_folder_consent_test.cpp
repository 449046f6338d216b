/*
 * Follows the chosen folders from the saved list through approvals and looks to what the guard
 * watches, records and hands to agents. The tests build a guard with init(), set it running with
 * started(), and read the outcome through its public calls and through the internal state that
 * RepoWatchingTestAccess opens. Clock, folder listings, grants and approvals are set by the test,
 * so the reuse of a look and the number of listings can be checked exactly. The order of calls
 * matters: a stopped guard grants no path and answers a recheck with an empty map and no listing.
 */
#include "repogate/guard/repo_watch_test_support.h"

namespace tarnu {
namespace {

using namespace watching_test;
using Label = CheckupLocationLabel;
using RepoAccess::Unseen;
using testing::runToEnd;
using namespace std::chrono_literals;

TEST_F(RepoFolderConsentTest, StoredListAndDefaults) {
    const auto guard = RepoGuard::make(init());
    // Missing key: the defaults, ending with Downloads.
    EXPECT_EQ(guard->folders(), (std::vector<std::string>{home + "/Code", home + "/Downloads"}));
    // A stored empty list is no folders, and nothing is watched.
    choose({});
    // The guard was made before the list was stored, so this also shows that the list is read at
    // the time of the call and not kept from construction.
    EXPECT_TRUE(guard->folders().empty());
    started(*guard);
    guard->beginWatching();
    EXPECT_TRUE(RepoWatchingTestAccess::state(*guard).watching.empty());
    // Saved exactly as given.
    guard->saveFolders({home + "/Code/", home + "/Downloads/proj"});
    // The trailing slash survives in the store, so code that compares saved folders has to
    // standardize them first.
    EXPECT_EQ(defaults->value(RepoGuard::foldersKey), nlohmann::json({home + "/Code/", home + "/Downloads/proj"}));
    // Without the Downloads grant the folder in Downloads is not watched.
    EXPECT_EQ(RepoWatchingTestAccess::state(*guard).watchedList, (std::vector<std::string>{home + "/Code/"}));
    // The grant is asked for anew on the next call: the folder in Downloads appears without a
    // restart or another save.
    downloads = true;
    EXPECT_EQ(guard->watchableFolders(), (std::vector<std::string>{home + "/Code/", home + "/Downloads/proj"}));
}

TEST_F(RepoFolderConsentTest, ProtectedFolders) {
    // Nothing below Documents/missing exists, and the folder still counts as protected because of
    // the place it would lie in.
    EXPECT_TRUE(RepoGuard::isProtected(home + "/Documents/missing/x", home));
    EXPECT_TRUE(RepoGuard::isProtected(home + "/Documents/acme", home));
    EXPECT_FALSE(RepoGuard::isProtected(home + "/Code/app", home));
}

TEST_F(RepoFolderConsentTest, FirstRunMayListUnanswered) {
    // With Downloads as the sole approval, a saved folder in Documents overlaps no approved place
    // and answers false, although Documents is protected too.
    const std::set<Label> downloadsOnly{Label::downloads};
    // The home is a leading part of Downloads, so holding the place counts like lying in it.
    // "code" is not absolute and so cannot be judged, which answers true.
    const struct {
        const char* name;
        nlohmann::json saved;
        bool expected;
    } cases[] = {
        {"home holds Downloads", nlohmann::json::array({home}), true},
        {"inside Documents", nlohmann::json::array({home + "/Documents/acme"}), false},
        {"firmlink prefix", nlohmann::json::array({"/System/Volumes/Data" + home + "/Downloads/x"}), true},
        {"relative", nlohmann::json::array({"code"}), true},
        {"empty list", nlohmann::json::array(), false},
    };
    for (const auto& c : cases) {
        // A fresh store for each row, so no saved list carries over to the next one.
        MemoryUserDefaults store;
        store.set(RepoGuard::foldersKey, c.saved);
        EXPECT_EQ(RepoGuard::firstRunMayListUnanswered(downloadsOnly, home, store), c.expected) << c.name;
    }
    MemoryUserDefaults none;
    // This has to run before the git folder is created below, because that folder alone turns the
    // answer to true.
    EXPECT_FALSE(RepoGuard::firstRunMayListUnanswered(downloadsOnly, home, none));
    EXPECT_FALSE(RepoGuard::firstRunMayListUnanswered({}, home, none));
    // The application's git folder answers true with no saved list.
    fs::create_directories(fs::path(home) / RepoGitTemplate::directory());
    // Store and approvals are the same as in the false case above; the new folder is the whole
    // difference.
    EXPECT_TRUE(RepoGuard::firstRunMayListUnanswered(downloadsOnly, home, none));
}

TEST_F(RepoFolderConsentTest, GrantedPaths) {
    choose({home + "/Documents/acme", home + "/Code"});
    const auto guard = RepoGuard::make(init());
    EXPECT_FALSE(guard->isGranted(home + "/Documents/acme/proj"));  // stopped
    started(*guard);
    EXPECT_TRUE(guard->isGranted(home + "/Documents/acme/proj"));
    // The path is in Documents, a protected place, but the chosen folder there is acme and does
    // not hold it.
    EXPECT_FALSE(guard->isGranted(home + "/Documents/other"));
    // Outside every protected place, even when a watched folder holds it.
    EXPECT_FALSE(guard->isGranted(home + "/Code/app"));
}

TEST_F(RepoFolderConsentTest, ApprovalsDecideWhatIsWatched) {
    choose({home + "/Code", home + "/Documents/acme", home + "/Desktop"});
    std::set<Label> approved{};
    auto made = init();
    // Captured by reference, so assigning the set later changes what the guard reads on its next
    // question without telling it. The set must outlive the guard's use of it.
    made.folderApprovals = [&approved] { return approved; };
    const auto guard = RepoGuard::make(std::move(made));
    // Code lies in no labelled place and needs no approval, so it stays while the other two drop
    // out.
    EXPECT_EQ(guard->watchableFolders(), (std::vector<std::string>{home + "/Code"}));
    EXPECT_EQ(guard->folderScope(), CheckupFolderScope(home, {}));
    started(*guard);
    guard->beginWatching();
    auto& state = RepoWatchingTestAccess::state(*guard);
    // A copy, not a reference: the state's own number moves on with each reset of the watch, and
    // the checks below compare against this earlier value.
    const auto generation = state.generation;

    // Unchanged watchable folders restart nothing.
    guard->folderConsentChanged();
    EXPECT_EQ(state.generation, generation);
    approved = {Label::documents};
    guard->folderConsentChanged();
    // The reset raised the generation. The exact step is left open, as the test needs no more than
    // proof of a restart.
    EXPECT_GT(state.generation, generation);
    EXPECT_EQ(state.watchedList, (std::vector<std::string>{home + "/Code", home + "/Documents/acme"}));
    // Documents is approved but Desktop is asked for, and asking for a place does not approve it,
    // so the scope is empty.
    EXPECT_EQ(guard->folderScope(std::set<Label>{Label::desktop}), CheckupFolderScope(home, {}));

    // The unseen map of a look: the unapproved Desktop waits.
    const auto unseen = runToEnd(executor, guard->recheckAccess());
    EXPECT_EQ(unseen, (RepoAccess::UnseenMap{{home + "/Desktop", Unseen::awaitingAccess(Label::desktop)}}));
    const auto recorded = guard->currentAccessObservation();
    ASSERT_TRUE(recorded);

    // Approvals changed while a look ran: its map is answered, not recorded.
    clock.advance(3s);
    // Fires while the look is listing, so the approvals the look began with are out of date when
    // it ends.
    onList = [&approved] { approved = {Label::documents, Label::desktop}; };
    EXPECT_EQ(runToEnd(executor, guard->recheckAccess()), unseen);
    EXPECT_EQ(state.accessObservation->value, *recorded);
    // The sight still holds the map of this look, even though the access record above kept its
    // earlier value.
    EXPECT_EQ(state.sight->unseen, unseen);
}

TEST_F(RepoFolderConsentTest, RechecksShareAndReuseLooks) {
    sensor = std::make_shared<PushSensor>(SensorID::repoSnapshot);
    choose({home + "/Code", home + "/Documents/acme"});
    answers[home + "/Code"] = EPERM;
    const auto guard = RepoGuard::make(init());
    EXPECT_TRUE(runToEnd(executor, guard->recheckAccess()).empty());  // stopped
    // The stopped guard returned its empty map without listing, so empty here does not mean that
    // all folders were seen.
    EXPECT_EQ(listings, 0);
    started(*guard);

    // Code is plain and gets listed, which gives the EPERM refusal. Documents/acme needs a grant
    // and has no stored answer, so it waits without being listed, and the two folders cost one
    // listing.
    const RepoAccess::UnseenMap expected{{home + "/Code", Unseen::refused(CoverageGap::Reason::folderAccess)},
                                         {home + "/Documents/acme", Unseen::untilCheckup()}};
    EXPECT_EQ(runToEnd(executor, guard->recheckAccess()), expected);
    EXPECT_EQ(listings, 1);
    const auto observation = guard->currentAccessObservation();
    ASSERT_TRUE(observation);
    EXPECT_EQ(observation->revision, 1u);
    EXPECT_EQ(observation->unseen.size(), 2u);
    // init() set no approvals here, and the record keeps that as no value, not as an empty set.
    EXPECT_FALSE(observation->approvals);
    // The root "/" takes in both gaps; a narrower scope could leave one of them out of the count.
    const SensorScope everywhere{.roots = {*CanonicalPath::make("/")}, .columns = {}};
    const auto coverage = runToEnd(executor, sensor->coverage(everywhere));
    ASSERT_TRUE(std::holds_alternative<Coverage::Partial>(coverage.value));
    EXPECT_EQ(std::get<Coverage::Partial>(coverage.value).gaps.size(), 2u);

    clock.advance(1s);
    EXPECT_EQ(runToEnd(executor, guard->recheckAccess()), expected);
    // One second after the look its result is reused, so the count stays at 1. After two more
    // seconds it is too old, the folder is listed again and the revision goes from 1 to 2.
    EXPECT_EQ(listings, 1);
    clock.advance(2s);
    runToEnd(executor, guard->recheckAccess());
    EXPECT_EQ(listings, 2);
    EXPECT_EQ(guard->currentAccessObservation()->revision, 2u);

    // A checkup's partial record, then a look of an older revision: the
    // newer record stands.
    auto& state = RepoWatchingTestAccess::state(*guard);
    // The map is empty but names Code as the one folder covered, so the refusal of Code is cleared
    // and the entry for Documents/acme stays.
    EXPECT_TRUE(guard->recordAccess({}, {home + "/Code", home + "/Documents/acme"}, std::nullopt, 10,
                                    std::set<std::string>{home + "/Code"}));
    const std::map<std::string, Unseen> afterCheckup{{home + "/Documents/acme", Unseen::untilCheckup()}};
    EXPECT_EQ(guard->currentAccessObservation()->unseen, afterCheckup);
    clock.advance(3s);
    // Set back below the recorded 10, so the next look takes a lower revision than the record that
    // is already there.
    state.accessRevision = 5;
    runToEnd(executor, guard->recheckAccess());
    // The look did run and list; what was turned down is its record, as the two checks below show.
    EXPECT_EQ(listings, 3);
    EXPECT_EQ(guard->currentAccessObservation()->revision, 10u);
    EXPECT_EQ(guard->currentAccessObservation()->unseen, afterCheckup);
}

TEST_F(RepoFolderConsentTest, RecordsByRevision) {
    const auto guard = RepoGuard::make(init());
    started(*guard);
    const std::vector<std::string> saved{home + "/a/", home + "/b"};
    // With nothing stored, revision 0 is refused.
    EXPECT_FALSE(guard->recordAccess({}, saved, std::nullopt, 0));
    EXPECT_TRUE(guard->recordAccess({{home + "/a/", Unseen::untilCheckup()}, {home + "/b", Unseen::untilCheckup()}},
                                    saved, std::nullopt, 3));
    // Equal is not enough: a record must carry a higher revision than the stored one, so a second
    // 3 is refused.
    EXPECT_FALSE(guard->recordAccess({}, saved, std::nullopt, 3));
    // A partial record changes only the folders it names.
    EXPECT_TRUE(guard->recordAccess({}, saved, std::nullopt, 4, std::set<std::string>{home + "/a/"}));
    const auto observation = guard->currentAccessObservation();
    ASSERT_TRUE(observation);
    // The saved paths lose their trailing slash in the record, although the calls above named the
    // folder as "/a/". Lookups in the record have to use the standardized form.
    EXPECT_EQ(observation->savedPaths, (std::vector<std::string>{home + "/a", home + "/b"}));
    // Revision 4 covered the first folder alone and reported nothing unseen, which removes its
    // entry. The second folder keeps what revision 3 said about it.
    EXPECT_EQ(observation->unseen, (std::map<std::string, Unseen>{{home + "/b", Unseen::untilCheckup()}}));
    // A watch-state reset hides it.
    started(*guard);
    EXPECT_FALSE(guard->currentAccessObservation());
}

TEST_F(RepoFolderConsentTest, StoredAnswersMerge) {
    const auto guard = RepoGuard::make(init());
    // The value 1 is not a boolean, and this single bad entry makes the valid one for "/x"
    // unusable as well.
    defaults->set(RepoGuard::accessKey, nlohmann::json{{"/x", true}, {"/y", 1}});
    EXPECT_TRUE(guard->accessAnswers().empty());
    answers[home + "/Documents/acme"] = EPERM;
    runToEnd(executor, guard->probeAdded({home + "/Documents/acme", home + "/Code"}));
    // Only the new answers: the malformed store was ignored as a whole.
    EXPECT_EQ(guard->accessAnswers(), (std::map<std::string, bool>{{home + "/Documents/acme", false}}));
    // Two folders were probed but one was listed: Code is a plain folder, whose access is not kept
    // as a stored answer.
    EXPECT_EQ(listings, 1);
    answers.clear();
    // The new answer is added beside the old one. The refusal of acme stands even though a folder
    // below it now answers true, as answers belong to exact paths.
    runToEnd(executor, guard->probeAdded({home + "/Documents/acme/proj"}));
    EXPECT_EQ(guard->accessAnswers(),
              (std::map<std::string, bool>{{home + "/Documents/acme", false}, {home + "/Documents/acme/proj", true}}));

    // The next look judges a protected folder by its stored answer.
    choose({home + "/Documents/acme", home + "/Documents/acme/proj", home + "/Desktop/new"});
    started(*guard);
    // Three folders, three outcomes: acme has a stored false and is refused, acme/proj has a
    // stored true and is left out of the map, and Desktop/new has no answer and waits.
    EXPECT_EQ(runToEnd(executor, guard->recheckAccess()),
              (RepoAccess::UnseenMap{{home + "/Desktop/new", Unseen::untilCheckup()},
                                     {home + "/Documents/acme", Unseen::refused(CoverageGap::Reason::folderAccess)}}));
}

TEST_F(RepoFolderConsentTest, AgentsGetJudgedRootsBack) {
    choose({home + "/Code"});
    const auto guard = RepoGuard::make(init());
    started(*guard);
    guard->beginWatching();
    guard->handToAgents(home + "/Code/b/../b");
    guard->handToAgents(home + "/Code/b");
    guard->handToAgents(home + "/Code/app");
    // Three calls are judged three times, but the set below holds two roots, because "b/../b"
    // standardizes to "b".
    EXPECT_EQ(judged.size(), 3u);
    auto& state = RepoWatchingTestAccess::state(*guard);
    EXPECT_EQ(state.handedToAgents, (std::unordered_set<std::string>{home + "/Code/b", home + "/Code/app"}));

    guard->withdrawFromAgents([](const std::string&) { return false; });
    // When no root matches, the callback is not called at all, not even with an empty list.
    EXPECT_TRUE(withdrawn.empty());
    guard->withdrawFromAgents([](const std::string&) { return true; });
    // One call carries both roots in sorted order, although app was handed over last.
    EXPECT_EQ(withdrawn, (std::vector<std::vector<std::string>>{{home + "/Code/app", home + "/Code/b"}}));
    EXPECT_TRUE(state.handedToAgents.empty());

    // A watched folder removed: its roots go back, unless a root holds a
    // watched folder.
    guard->handToAgents(home + "/Code/app");
    // Documents is not itself a chosen folder, but it holds the acme folder saved below, so it
    // must stay while app goes back.
    guard->handToAgents(home + "/Documents");
    withdrawn.clear();
    guard->saveFolders({home + "/Documents/acme"});
    EXPECT_EQ(withdrawn, (std::vector<std::vector<std::string>>{{home + "/Code/app"}}));
}

}  // namespace
}  // namespace tarnu
