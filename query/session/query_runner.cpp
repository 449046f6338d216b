/*
 * Answers a query by putting the permitted columns of its tables into a snapshot and letting a
 * helper process run the SQL there. run() reads the grant, then the sources, then the grant again,
 * writes the snapshot, and posts the helper exchange to a serial lane; a third grant read decides
 * whether the answer may be returned. A later read that fails sameGrant ends in a consent refusal,
 * so the rows gathered until then are not handed out. plan() applies the same column rules to rows
 * that were already read, without a snapshot or helper.
 */
#include "query/session/query_runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "helperkit/helper_programs.h"
#include "helperkit/sandbox_launcher.h"
#include "query/session/query_lanes.h"
#include "query/session/query_runner_support.h"

namespace tarnu {

using NotChecked = QueryResult::NotChecked;

bool isPrivateFolder(const std::filesystem::path& folder) {
    (void)::mkdir(folder.c_str(), 0700);  // an existing folder is examined as it is
    struct stat status {};
    // lstat does not follow links, so a link to a private folder fails the S_ISDIR test below.
    if (::lstat(folder.c_str(), &status) != 0) return false;
    // The mask includes the setuid, setgid and sticky bits, so 01700 is refused just as 0755 is.
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 07777) == 0700;
}

const std::optional<std::string>& QueryRunner::bundledHelper() {
    // Looked up on the first call and kept for the life of the process, also when nothing was
    // found.
    static const std::optional<std::string> helper =
        SandboxLauncher::helper(HelperPrograms::sql, SandboxLauncher::Bundle::main());
    return helper;
}

std::shared_ptr<QueryRunner> QueryRunner::make(std::optional<std::string> executable,
                                               std::map<std::string, std::shared_ptr<TableSource>> sources,
                                               std::shared_ptr<GrantSource> grants,
                                               const std::filesystem::path& folder, TaskClock& clock) {
    auto runner = std::make_shared<QueryRunner>(Private{}, std::move(executable), std::move(sources),
                                                std::move(grants), folder / "tarnu-sql", clock);
    // The sweep happens only in a folder that passed the check, so it is not started on a link or
    // on another user's folder.
    if (isPrivateFolder(runner->parent_)) sweepLeftovers(runner->parent_, leftoverAge);
    return runner;
}

QueryRunner::QueryRunner(Private, std::optional<std::string> executable,
                         std::map<std::string, std::shared_ptr<TableSource>> sources,
                         std::shared_ptr<GrantSource> grants, std::filesystem::path parent, TaskClock& clock)
    : executable_(std::move(executable)), sources_(std::move(sources)), grants_(std::move(grants)),
      parent_(std::move(parent)), lane_(QueryLanes::make("tarnu.query.lane")), slot_(std::make_shared<Slot>()),
      clock_(clock) {}

bool QueryRunner::Slot::claim(const Uuid& t) {
    std::lock_guard guard(mutex);
    if (token) return false;
    token = t;
    return true;
}

void QueryRunner::Slot::releaseIf(const Uuid& t) {
    std::lock_guard guard(mutex);
    // A token that no longer matches leaves the slot alone, so a late release cannot free another
    // holder's claim.
    if (token == t) token.reset();
}

bool QueryRunner::slotHeld() const {
    std::lock_guard guard(slot_->mutex);
    return slot_->token.has_value();
}

void QueryRunner::exchange(std::shared_ptr<Slot> slot, Continuation<std::optional<SQLResponse>> done,
                           std::string executable, std::shared_ptr<const Snapshot> snapshot,
                           std::map<std::string, SQLValue> params, QueryOwner owner) {
    const Uuid token = randomRunID();
    // A held slot gives the same empty answer as a helper that did not start; run() reports both
    // as Helper.
    if (!slot->claim(token)) {
        done.resume(std::nullopt);
        return;
    }
    if (auto helper = SQLHelper::start(executable, std::move(snapshot))) {
        // The caller is resumed before the helper is ended, so it does not wait for the exit. The
        // slot stays held until end returns.
        done.resume(helper->query(params, owner));
        helper->end(exitWait);
    } else {
        done.resume(std::nullopt);
    }
    slot->releaseIf(token);
}

Task<QueryResult> QueryRunner::run(QuerySpec spec, SubscriberID subscriber, std::map<std::string, SQLValue> params) {
    auto self = shared_from_this();
    const Coverage full = Coverage::full();
    // Parameters and ownership are checked first because neither needs the grant or a source.
    if (!QueryRunning::paramsFit(params, spec.params())) co_return QueryResult::unanswered(NotChecked{NotChecked::Params{}}, full);
    if (!(subscriber.guardID == spec.owner())) co_return QueryResult::unanswered(NotChecked{NotChecked::Consent{}}, full);
    const std::optional<QueryGrant> first = co_await grants_->grant(subscriber.guardID);
    // A grant of another consent generation counts as none: for a subscriber of generation 7, a
    // grant of 8 is refused.
    if (!first || first->generation != subscriber.consentGeneration)
        co_return QueryResult::unanswered(NotChecked{NotChecked::Consent{}}, full);

    std::map<std::string, TableRows> read;
    QueryRunning::Gathering gathering;
    for (const TableSpec& table : spec.tables()) {
        const auto source = sources_.find(table.name());
        if (source == sources_.end() || !source->second)
            co_return QueryResult::unanswered(NotChecked{NotChecked::NoTable{table.name()}},
                                              Coverage::unavailable(CoverageGap::Reason::noSource));
        const auto admitted = QueryRunning::admitted(spec, table, first->columns);
        if (admitted.empty())
            co_return QueryResult::unanswered(NotChecked{NotChecked::NoTable{table.name()}}, full);
        TableRows rows = co_await source->second->rows(table, subscriber);
        // Rows must carry the scope of the first grant. Unavailable rows are let through here, so
        // that the gap is reported after the second grant check.
        if (!std::holds_alternative<Coverage::Unavailable>(rows.coverage().value) && rows.scope() != first->scope)
            co_return QueryResult::unanswered(NotChecked{NotChecked::Consent{}}, full);
        gathering.add(table.name(), rows, QueryRunning::ids(admitted));
        read.emplace(table.name(), std::move(rows));
    }

    // The sources were awaited, and a publish or withdrawal may have come in between.
    const std::optional<QueryGrant> second = co_await grants_->grant(subscriber.guardID);
    if (!QueryRunning::sameGrant(second, *first, subscriber))
        co_return QueryResult::unanswered(NotChecked{NotChecked::Consent{}}, full);
    if (gathering.unavailable)
        co_return QueryResult::unanswered(NotChecked{NotChecked::Query{SQLFailure::failed}},
                                          Coverage::unavailable(*gathering.unavailable));
    const Coverage coverage = gathering.coverage();

    const QueryOwner owner{.subscriber = subscriber, .run = randomRunID()};
    if (!isPrivateFolder(parent_))
        co_return QueryResult::unanswered(NotChecked{NotChecked::Snapshot{SnapshotError{SnapshotError::Storage{}}}},
                                          coverage);
    std::vector<SnapshotTable> tables;
    for (const TableSpec& table : spec.tables()) {
        const TableRows& rows = read.at(table.name());
        std::vector<ColumnSpec> columns = QueryRunning::admitted(spec, table, first->columns);
        // Rows may hold fewer columns than were admitted. With risk and incomplete admitted but
        // only risk in the rows, the snapshot table gets risk alone.
        if (rows.columns())
            std::erase_if(columns, [&](const ColumnSpec& c) { return !rows.columns()->contains(c.id); });
        tables.push_back(SnapshotTable{.table = table, .columns = std::move(columns), .rows = rows.rows()});
    }
    read.clear();
    std::map<std::string, Snapshot::PlanInput> plans;
    plans.emplace("", Snapshot::PlanInput{spec.query(), std::nullopt});
    auto written = Snapshot::write(std::move(tables), plans, owner, parent_);
    if (!written) co_return QueryResult::unanswered(NotChecked{NotChecked::Snapshot{written.error()}}, coverage);
    std::shared_ptr<const Snapshot> snapshot = std::move(*written);
    // Tested after the write, so a snapshot failure is reported ahead of a missing helper.
    if (!executable_) co_return QueryResult::unanswered(NotChecked{NotChecked::Helper{}}, coverage);

    // The job takes its own copies and does not refer to the runner; the shared snapshot lives at
    // least until the job is done with it.
    auto submit = [slot = slot_, lane = lane_, executable = *executable_, snapshot, params,
                   owner](Continuation<std::optional<SQLResponse>> done) {
        lane->post([slot, done, executable, snapshot, params, owner] {
            exchange(slot, done, executable, snapshot, params, owner);
        });
    };
    std::optional<SQLResponse> response = co_await withContinuation<std::optional<SQLResponse>>(std::move(submit));
    if (!response) co_return QueryResult::unanswered(NotChecked{NotChecked::Helper{}}, coverage);

    // The grant can change while the helper works. This comes before the failure test, so a lost
    // consent also hides the query's error.
    const std::optional<QueryGrant> third = co_await grants_->grant(subscriber.guardID);
    if (!QueryRunning::sameGrant(third, *first, subscriber))
        co_return QueryResult::unanswered(NotChecked{NotChecked::Consent{}}, coverage);
    if (response->failure)
        co_return QueryResult::unanswered(NotChecked{NotChecked::Query{*response->failure}}, coverage);

    QueryResult result;
    result.columns = std::move(response->columns);
    result.rows = std::move(response->rows);
    result.coverage = snapshot->coverage(coverage, snapshot->tables());
    result.asOf = gathering.asOf();
    result.freshness = gathering.freshness();
    result.projection = snapshot->held(snapshot->tables());
    result.stale = std::move(gathering.stale);
    co_return result;
}

// Does the gathering half of run() without suspending. It does not stop at the first problem: the
// first refusal is kept and the remaining tables are still gathered.
QuerySession::Planned QueryRunner::plan(const QuerySpec& spec, const std::map<std::string, TableRows>& rows,
                                        const std::set<TableColumn>& granted) {
    std::optional<NotChecked> refusal;
    QueryRunning::Gathering gathering;
    std::map<std::string, std::set<ColumnID>> columns;
    for (const TableSpec& table : spec.tables()) {
        const auto found = rows.find(table.name());
        if (found == rows.end()) {
            if (!refusal) refusal = NotChecked{NotChecked::NoTable{table.name()}};
            if (!gathering.unavailable) gathering.unavailable = CoverageGap::Reason::noSource;
            continue;
        }
        const auto admitted = QueryRunning::ids(QueryRunning::admitted(spec, table, granted));
        if (admitted.empty() && !refusal) refusal = NotChecked{NotChecked::NoTable{table.name()}};
        gathering.add(table.name(), found->second, admitted);
        // Creates the entry even when no column is kept, so a table found in the rows is listed
        // with an empty set.
        auto& kept = columns[table.name()];
        for (const auto& id : admitted)
            if (!found->second.columns() || found->second.columns()->contains(id)) kept.insert(id);
    }
    Coverage coverage = gathering.coverage();
    // An earlier NoTable refusal stands; the general query failure is used only when there is
    // none. Either way the coverage becomes unavailable.
    if (gathering.unavailable) {
        if (!refusal) refusal = NotChecked{NotChecked::Query{SQLFailure::failed}};
        coverage = Coverage::unavailable(*gathering.unavailable);
    }
    return QuerySession::Planned{.spec = spec,
                                 .coverage = std::move(coverage),
                                 .asOf = gathering.asOf(),
                                 .freshness = gathering.freshness(),
                                 .stale = std::move(gathering.stale),
                                 .refusal = std::move(refusal),
                                 .columns = std::move(columns)};
}

}  // namespace tarnu
