// Probe operations on what the user asks of the repository guard:
//
//   tarnu-probe repo-guard skip add|remove --home H [--watch W]... [--covers-new] FOLDER...
//       adds (or removes) a skip of each folder in turn, printing
//       {"add":FOLDER,"refusal":null|"homeOrTop"|…} (or {"remove":FOLDER}),
//       then {"skips":[{"folder":…,"roots":N,"coversNew":…},…]}
//   tarnu-probe repo-guard checkup --home H [--watch W]... [--labels L,…]
//       [--approved L,…] [--budget-ms MS --step-ms MS]
//       one checkup (of the labels, when given, under folder approvals of
//       `--approved`, else of the labels); the "repo" log lines, then
//       {"checkup":RESULT}. With `--step-ms` the run's clock moves on by that
//       much after each project, so that `--budget-ms` ends the walk.
//   tarnu-probe repo-guard recheck --home H --watch W DIR...
//       a recheck of each DIR: {"recheck":DIR,"outcome":…,"notices":[…]}
//   tarnu-probe repo-guard trust --home H --watch W [--held-marker] [--edit FILE]
//       [--reset] [--action A] [--tries N] [--await-held-lock] DIR
//       a recheck of DIR and its notice presented; then (the git-held marker
//       made, FILE edited, the watch reset, as asked; with
//       `--await-held-lock`, {"ready":LOCK} printed and the cache lock
//       waited for until another process holds it) the action on that
//       notice N times (default once; each try after the first once the
//       cache lock is free): {"trust":OUTCOME,"ms":…,"allowed":…,"held":…}
//
// The guard is the probe's harness guard over H (see
// probe_repo_guard_harness.h); W defaults to the home's default folders.
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "probe_repo_guard_harness.h"

namespace tarnu::probe {
namespace {

// Drives a guard inside a Harness from the command line and prints its answers as JSON lines. Each
// command reads its arguments first, then builds one Harness, runs the guard's tasks through
// harness.value or harness.run, and turns the results into ordered documents for harness.events.
// The JSON helpers build on one another: a checkup result contains notices, subjects and read
// summaries, and a summary contains counts and states. recheckOne serves both recheck and trust.
// The trust command depends on its order: recheck, present the notice, change the project or
// restart the guard, then act.
std::set<CheckupLocationLabel> labelsOf(const std::string& text, const std::string& option) {
    std::set<CheckupLocationLabel> out;
    std::size_t at = 0;
    // The bound is <= so that a trailing comma still yields a last, empty word, which goes to the
    // parser like the others. Empty text skips the loop and gives an empty set. For "a,b" (size
    // 3), the comma at 1 gives "a" and at becomes 2; then no comma is found, the word is "b", at
    // becomes 4 and the loop ends.
    while (at <= text.size() && !text.empty()) {
        // When no comma is left, find returns npos; the min turns that into the end of the text,
        // which also keeps comma + 1 below from wrapping round to 0.
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string word = text.substr(at, comma - at);
        const auto label = parseCheckupLocationLabel(word);
        if (!label)
            throw UsageError(option + ": no location " + word);
        out.insert(*label);
        at = comma + 1;
    }
    return out;
}

// Collects each --watch in turn, made absolute, with order and duplicates kept.
std::vector<std::string> watchedOf(Args& args) {
    std::vector<std::string> out;
    while (const auto folder = args.option("--watch"))
        out.push_back(absolute(*folder));
    return out;
}

OrderedJson countsJson(const CheckupReadCounts& counts) {
    // A count that is absent prints as null, which keeps it apart from a count of 0.
    const auto number = [](const std::optional<std::int64_t>& n) { return n ? OrderedJson(*n) : OrderedJson(); };
    OrderedJson out = OrderedJson::object();
    out["checked"] = number(counts.checked());
    out["skipped"] = number(counts.skipped());
    out["userSkipped"] = number(counts.userSkipped());
    return out;
}

// Flattens the state to one string, with the reason in brackets for the two states that carry one.
// Whatever is neither Partial nor NotRead is printed as read, so a new state needs its own test
// above the last return.
OrderedJson stateJson(const CheckupLocationCoverage::State& state) {
    using State = CheckupLocationCoverage::State;
    if (const auto* partial = std::get_if<State::Partial>(&state.value))
        return "partial(" + std::string(toString(partial->reason)) + ")";
    if (const auto* notRead = std::get_if<State::NotRead>(&state.value))
        return "notRead(" + std::string(toString(notRead->reason)) + ")";
    return "read";
}

// The same counts shape appears twice: once per unit for the whole summary, and once per unit
// inside each location. Every map starts as an object, so an empty one prints as {}. Keys come out
// in the order they are inserted here.
OrderedJson summaryJson(const CheckupReadSummary& summary) {
    OrderedJson out = OrderedJson::object();
    OrderedJson counts = OrderedJson::object();
    for (const auto& [unit, c] : summary.counts())
        counts[std::string(toString(unit))] = countsJson(c);
    out["counts"] = std::move(counts);
    OrderedJson locations = OrderedJson::object();
    for (const auto& [label, coverage] : summary.locations()) {
        OrderedJson item = OrderedJson::object();
        item["state"] = stateJson(coverage.state);
        OrderedJson inner = OrderedJson::object();
        for (const auto& [unit, c] : coverage.counts)
            inner[std::string(toString(unit))] = countsJson(c);
        item["counts"] = std::move(inner);
        locations[std::string(toString(label))] = std::move(item);
    }
    out["locations"] = std::move(locations);
    OrderedJson left = OrderedJson::object();
    for (const auto& [reason, count] : summary.left())
        left[std::string(toString(reason))] = count;
    out["left"] = std::move(left);
    return out;
}

// Each subject is written as a string of JSON text, not as a nested object, so that the texts can
// be sorted. The sort makes the output independent of the order in which the container yields its
// subjects.
OrderedJson subjectsJson(const CheckupResult::Subjects& subjects) {
    std::vector<std::string> texts;
    for (const auto& subject : subjects)
        texts.push_back(subject.toJson().dump());
    std::sort(texts.begin(), texts.end());
    OrderedJson out = OrderedJson::array();
    for (const auto& text : texts)
        out.push_back(text);
    return out;
}

// Keeps the order of the guard's notices, so the first one printed for a recheck is the one the
// trust command acts on. Unlike in subjectsJson, the subject is nested as JSON here.
OrderedJson noticesJson(const std::vector<GuardNotice>& notices) {
    OrderedJson out = OrderedJson::array();
    for (const GuardNotice& notice : notices) {
        OrderedJson item = OrderedJson::object();
        item["title"] = notice.title;
        item["risk"] = std::string(toString(notice.risk));
        item["subject"] = notice.subject.toJson();
        out.push_back(std::move(item));
    }
    return out;
}

OrderedJson resultJson(const CheckupResult& result) {
    OrderedJson out = OrderedJson::object();
    out["notices"] = noticesJson(result.notices);
    out["checked"] = result.checked;
    out["skipped"] = result.skipped;
    out["incomplete"] = result.incomplete;
    OrderedJson partly = OrderedJson::array();
    for (const GuardID& id : result.partly)
        partly.push_back(id.toJson());
    out["partly"] = std::move(partly);
    OrderedJson summaries = OrderedJson::object();
    for (const auto& [id, summary] : result.readSummaries)
        summaries[id.rawValue] = summaryJson(summary);
    out["readSummaries"] = std::move(summaries);
    out["settled"] = subjectsJson(result.settled);
    out["kept"] = subjectsJson(result.kept);
    // Only the number of entries read is printed. A result without a read set gives null, while an
    // empty set gives 0.
    out["read"] = result.read ? OrderedJson(static_cast<std::int64_t>(result.read->size())) : OrderedJson();
    return out;
}

std::string outcomeText(const RepoProjectCheck::Outcome& outcome) {
    if (std::holds_alternative<RepoProjectCheck::Outcome::Complete>(outcome.value))
        return "complete";
    if (std::holds_alternative<RepoProjectCheck::Outcome::Unreadable>(outcome.value))
        return "unreadable";
    // Complete and Unreadable have returned above, so the variant must hold Incomplete here;
    // std::get throws otherwise. The return after the switch covers a value that none of the cases
    // names.
    switch (std::get<RepoProjectAttempt::Incomplete>(outcome.value)) {
        case RepoProjectAttempt::Incomplete::timeBudget:
            return "incomplete(timeBudget)";
        case RepoProjectAttempt::Incomplete::cancelled:
            return "incomplete(cancelled)";
        case RepoProjectAttempt::Incomplete::skipped:
            return "incomplete(skipped)";
    }
    return "incomplete";
}

// Names the outcomes that matter to the trust command and gathers the rest under "other". A
// failure keeps its reason, in the form failed(REASON).
std::string outcomeText(const GuardActionOutcome& outcome) {
    if (const auto* failed = std::get_if<GuardActionOutcome::Failed>(&outcome.value))
        return "failed(" + std::string(toString(failed->failure)) + ")";
    if (std::holds_alternative<GuardActionOutcome::Trusted>(outcome.value))
        return "trusted";
    if (std::holds_alternative<GuardActionOutcome::NotApplicable>(outcome.value))
        return "notApplicable";
    return "other";
}

// One recheck, printed; its answer.
RepoProjectCheck recheckOne(Harness& harness, const std::string& folder) {
    const auto url = FileURL::fromPath(folder, true);
    if (!url)
        throw UsageError("not a folder path: " + folder);
    // Runs the recheck to its end before anything is printed. The line is written even when there
    // are no notices, so a trust run that stops for want of a notice has still shown its recheck.
    RepoProjectCheck check = harness.value(harness.guard->recheckProject(*url));
    OrderedJson line = OrderedJson::object();
    line["recheck"] = folder;
    line["outcome"] = outcomeText(check.outcome);
    line["notices"] = noticesJson(check.notices);
    harness.events->line(line);
    return check;
}

// Whether the lock file can be taken now (taken and let go at once).
bool lockIsFree(const std::string& path) {
    // Opened without O_CREAT, so asking does not create the lock file. A file that can't be opened
    // counts as free, which covers a lock nobody has made yet.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    // LOCK_NB makes a held lock fail at once instead of blocking. An flock belongs to the open
    // file description, so this fresh open also conflicts with a lock held elsewhere in the same
    // process. Closing the descriptor lets go of a lock just taken.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// Waits until the lock file is free (or held by someone else).
void awaitLock(const std::string& path, bool free) {
    // Polls every 20 ms with no time limit. Waiting for "held" on a missing file goes on until
    // some process has created and locked it; waiting for "free" on a missing file returns at
    // once.
    while (lockIsFree(path) != free)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

const Command skipCommand{
    "repo-guard", "skip", "add|remove --home H [--watch W]... [--covers-new] FOLDER...", [](Args& args) {
        const std::string home = requiredFolder(args, "--home");
        const auto watched = watchedOf(args);
        const bool coversNew = args.flag("--covers-new");
        const std::string verb = args.requiredPositional("add or remove");
        if (verb != "add" && verb != "remove")
            throw UsageError("skip add or skip remove");
        std::vector<std::string> folders;
        while (const auto folder = args.positional())
            folders.push_back(absolute(*folder));
        args.done();
        if (folders.empty())
            throw UsageError("name a folder");
        // The guard is not started here; the skips are changed and read back without a running
        // watch.
        Harness harness(home, Harness::Options{.watch = watched, .start = false});
        for (const std::string& folder : folders) {
            OrderedJson line = OrderedJson::object();
            if (verb == "add") {
                // A null refusal means that the skip was accepted. A refused folder does not end
                // the loop, so the folders after it are still tried.
                const auto refusal = harness.value(harness.guard->addSkip(folder, coversNew));
                line["add"] = folder;
                line["refusal"] = refusal ? OrderedJson(std::string(toString(*refusal))) : OrderedJson();
            } else {
                // Nothing else runs on the harness's one executor meanwhile.
                harness.guard->removeSkip(folder);
                line["remove"] = folder;
            }
            harness.events->line(line);
        }
        OrderedJson list = OrderedJson::array();
        // Read back from the harness's defaults after the last change, so this shows what was
        // stored and not what was asked for.
        for (const RepoSkip& skip : RepoSkips::load(*harness.defaults)) {
            OrderedJson item = OrderedJson::object();
            item["folder"] = skip.folder;
            item["roots"] = static_cast<std::int64_t>(skip.roots.size());
            item["coversNew"] = skip.coversNew;
            list.push_back(std::move(item));
        }
        OrderedJson line = OrderedJson::object();
        line["skips"] = std::move(list);
        harness.events->line(line);
        return 0;
    }};

const Command checkupCommand{
    "repo-guard", "checkup",
    "--home H [--watch W]... [--labels L,...] [--approved L,...] [--budget-ms MS --step-ms MS]", [](Args& args) {
        const std::string home = requiredFolder(args, "--home");
        Harness::Options options{.watch = watchedOf(args)};
        std::optional<std::set<CheckupLocationLabel>> labels;
        if (const auto text = args.option("--labels"))
            labels = labelsOf(*text, "--labels");
        // An explicit --approved wins; otherwise the labels asked for are also the approved ones.
        // With neither option, approvals keep the default from Harness::Options. Giving both
        // allows a checkup of locations that are not all approved.
        if (const auto text = args.option("--approved"))
            options.approvals = labelsOf(*text, "--approved");
        else if (labels)
            options.approvals = labels;
        if (const auto ms = args.option("--budget-ms"))
            options.checkupBudget = std::chrono::milliseconds(parseInteger(*ms, "--budget-ms"));
        std::optional<Duration> step;
        if (const auto ms = args.option("--step-ms"))
            step = std::chrono::milliseconds(parseInteger(*ms, "--step-ms"));
        args.done();
        Harness harness(home, options);
        // The run's own task reports progress; each finished project moves
        // the clock on by the step.
        auto done = std::make_shared<std::int64_t>(0);
        // The clock moves one step per report whose count exceeds the last one, however large the
        // jump. With a step of 100 ms, the counts 0, 1, 1, 2 move it 200 ms in all. The last count
        // sits behind a shared pointer because the callback may be copied, and copies have to see
        // the same number. The harness is captured by reference and outlives the run below.
        CheckupProgress::Report report = [&harness, step, done](std::int64_t count, std::optional<std::int64_t>,
                                                                 CheckupProgress::Unit, const std::optional<FileURL>&) {
            if (step && count > *done)
                harness.clock.advance(*step);
            *done = count;
        };
        // The coroutine captures nothing and takes its inputs by value, so they live in its own
        // frame across suspension. Captures would live in the lambda object instead.
        auto body = [](std::shared_ptr<RepoGuard> guard, CheckupProgress::Report progress,
                       std::optional<std::set<CheckupLocationLabel>> asked) -> Task<CheckupResult> {
            // Kept in a named local so that the binding object lives until the checkup has
            // returned; the guard's progress reports reach the callback through it.
            const auto bound = CheckupProgress::report_.bind(std::move(progress));
            // Tests whether labels were given, not whether there are any: an empty set still goes
            // to the overload that takes labels.
            if (asked) {
                CheckupResult result = co_await guard->checkup(*asked);
                co_return result;
            }
            CheckupResult result = co_await guard->checkup();
            co_return result;
        };
        const CheckupResult result = harness.value(body(harness.guard, report, labels));
        OrderedJson line = OrderedJson::object();
        line["checkup"] = resultJson(result);
        harness.events->line(line);
        return 0;
    }};

const Command recheckCommand{"repo-guard", "recheck", "--home H --watch W DIR...", [](Args& args) {
                                 const std::string home = requiredFolder(args, "--home");
                                 const auto watched = watchedOf(args);
                                 std::vector<std::string> folders;
                                 // Made absolute, links kept: a link stays a link.
                                 while (const auto folder = args.positional())
                                     folders.push_back(absolute(*folder));
                                 args.done();
                                 // One guard serves all the folders, so each recheck runs on the
                                 // state left by those before it.
                                 Harness harness(home, Harness::Options{.watch = watched});
                                 for (const std::string& folder : folders)
                                     recheckOne(harness, folder);
                                 return 0;
                             }};

const Command trustCommand{
    "repo-guard", "trust",
    "--home H --watch W [--held-marker] [--edit FILE] [--reset] [--action A] [--tries N] [--await-held-lock] DIR",
    [](Args& args) {
        const std::string home = requiredFolder(args, "--home");
        const auto watched = watchedOf(args);
        const bool heldMarker = args.flag("--held-marker");
        const auto edit = args.option("--edit");
        const bool reset = args.flag("--reset");
        const std::string actionText = args.option("--action").value_or("trustProject");
        // Checked before a Harness exists, so an unknown action stops the command before any
        // recheck.
        const auto action = parseGuardAction(actionText);
        if (!action)
            throw UsageError("no action " + actionText);
        // Zero or a negative number is accepted and skips the action loop, leaving the recheck and
        // the preparations.
        const long long tries = parseInteger(args.option("--tries").value_or("1"), "--tries");
        const bool awaitHeld = args.flag("--await-held-lock");
        const std::string folder = absolute(args.requiredPositional("a project folder"));
        args.done();
        Harness harness(home, Harness::Options{.watch = watched});
        const RepoProjectCheck checked = recheckOne(harness, folder);
        // front() below needs at least one notice.
        if (checked.notices.empty())
            return printError("the recheck raised no notice");
        // A copy, which stays usable through the restart and every try.
        const GuardNotice notice = checked.notices.front();
        harness.run(harness.guard->recheckPresented(notice));
        // The dereference holds because recheckOne has already thrown if this same path gives no
        // URL.
        const auto root = *FileURL::fromPath(folder, true);
        // This and the next two steps come after the recheck, so the action meets a marker, a file
        // or a guard that changed once the notice had been raised.
        if (heldMarker)
            harness.cache.setMarker(RepoVerdictCache::gitHeldFolder, root, true);
        if (edit) {
            // Append mode keeps the existing content and adds one newline, which is enough to
            // change the file. The path is used as given, so a relative one is taken from the
            // working directory.
            std::ofstream out(*edit, std::ios::app);
            out << "\n";
        }
        if (reset) {
            harness.run(harness.guard->stop());
            harness.run(harness.guard->start(harness.sink));
        }
        // Looks at the disk on each call, so every printed line shows the markers as that try left
        // them. No marker path counts as no marker.
        const auto exists = [&](std::string_view markers) {
            const auto path = harness.cache.markerURL(markers, root);
            return path && std::filesystem::exists(*path);
        };
        const std::string lock = harness.cache.gateLockURL().string();
        if (awaitHeld) {
            OrderedJson ready = OrderedJson::object();
            ready["ready"] = lock;
            harness.events->line(ready);
            // Without the flush the ready line could stay in the buffer while this process waits,
            // and whoever is to take the lock on reading it would wait too.
            std::cout.flush();
            awaitLock(lock, false);
        }
        for (long long attempt = 0; attempt < tries; ++attempt) {
            // The first try does not wait for a free lock, so after --await-held-lock it runs
            // against the lock just seen held. Later tries start once it has been let go.
            if (attempt > 0)
                awaitLock(lock, true);
            // Started after the wait, so the figure covers the action alone. This is real time,
            // not the harness clock, and the cast drops fractions: 1.9 ms prints as 1.
            const auto began = std::chrono::steady_clock::now();
            const GuardActionOutcome outcome = harness.value(harness.guard->handleAcknowledged(*action, notice));
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
            OrderedJson line = OrderedJson::object();
            line["trust"] = outcomeText(outcome);
            line["ms"] = static_cast<std::int64_t>(ms.count());
            line["allowed"] = exists(RepoVerdictCache::gitAllowedFolder);
            line["held"] = exists(RepoVerdictCache::gitHeldFolder);
            harness.events->line(line);
        }
        return 0;
    }};

}  // namespace
}  // namespace tarnu::probe
