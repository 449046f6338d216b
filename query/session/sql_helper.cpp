/*
 * Starts a helper process on a snapshot's file and exchanges one framed JSON request and answer
 * with it at a time. A query goes through the plan checks, becomes a request and is passed to
 * run(), which checks both the request and the answer. Any failed exchange leads to retire(),
 * which drops the process for good, while end() is the orderly way out. Both clear the shared kill
 * handle before they wait for the process, so that a later kill from another thread cannot hit a
 * process ID that is already in use again.
 */
#include "query/session/sql_helper.h"

#include <algorithm>

#include "helperkit/frame_codec.h"
#include "helperkit/sandbox_launcher.h"

namespace tarnu {

namespace {
SQLResponse failure(SQLFailure f) { return SQLResponse{.failure = f, .columns = {}, .rows = {}}; }
constexpr double endGrace = 5.0;
}  // namespace

void Retirement::kill() {
    // The lock is held during the kill action, so clear() waits for a kill in progress, and none
    // can begin once clear() has returned.
    std::lock_guard guard(mutex_);
    if (held_ && held_->kill) (void)held_->kill();
}

void Retirement::clear() {
    std::lock_guard guard(mutex_);
    held_.reset();
}

std::optional<std::int32_t> Retirement::pid() const {
    std::lock_guard guard(mutex_);
    if (!held_) return std::nullopt;
    return held_->pid;
}

std::unique_ptr<SQLHelper> SQLHelper::start(const std::string& executable, std::shared_ptr<const Snapshot> snapshot,
                                            double within) {
    if (!snapshot) return nullptr;
    // An infinite or NaN `within` becomes 0 instead of the full 2 seconds, and a negative one is
    // raised to 0 in the call below.
    const double limit = std::isfinite(within) ? std::min(within, startup) : 0.0;
    auto process =
        SandboxLauncher::start(executable, {snapshot->file().string()}, std::max(limit, 0.0), HelperQoS::utility);
    if (!process) return nullptr;
    // The helper keeps the snapshot alive, and with it the file that the process reads.
    return std::make_unique<SQLHelper>(Private{}, std::move(process), std::move(snapshot));
}

SQLHelper::SQLHelper(Private, std::shared_ptr<HelperProcess> process, std::shared_ptr<const Snapshot> snapshot)
    : process_(std::move(process)), snapshot_(std::move(snapshot)) {
    if (process_->spawned()) retirement_ = std::make_shared<Retirement>(process_->spawned()->pid, process_->killer());
}

SQLHelper::~SQLHelper() {
    if (process_) end(endGrace);
}

bool SQLHelper::accepts(const SQLResponse& response, const SQLRequest& request) {
    if (response.failure) return response.columns.empty() && response.rows.empty();
    if (response.columns.size() > static_cast<std::size_t>(SQLPolicy::maxColumns)) return false;
    // A negative maxRows is refused before the cast, which would turn it into a huge limit that
    // any answer meets.
    if (request.maxRows < 0 || response.rows.size() > static_cast<std::size_t>(request.maxRows)) return false;
    return std::all_of(response.rows.begin(), response.rows.end(),
                       [&](const auto& row) { return row.size() == response.columns.size(); });
}

SQLResponse SQLHelper::run(const SQLRequest& request) {
    if (!process_) return failure(SQLFailure::failed);
    if (!request.isValid()) return failure(SQLFailure::protocol);
    const auto payload = encodeJSON(request);
    if (!payload) return failure(SQLFailure::protocol);
    // The 0.1 seconds are added for the exchange itself: 200 ms gives a limit of 0.3 seconds.
    const double limit = static_cast<double>(request.millis) / 1000.0 + 0.1;
    const Instant began = ContinuousClock::now();
    std::optional<SQLResponse> answer = process_->deadline(limit, [&]() -> std::optional<SQLResponse> {
        if (!FrameCodec::write(*payload, *process_, requestCap)) return std::nullopt;
        auto frame = FrameCodec::read(*process_, responseCap);
        if (!frame || !*frame) return std::nullopt;
        auto decoded = decodeSQLResponse(**frame);
        if (!decoded) return std::nullopt;
        return std::move(*decoded);
    });
    // The time is measured here as well, so an answer that was read in full but too late is still
    // refused.
    const Duration elapsed = ContinuousClock::now() - began;
    if (answer && elapsed <= std::chrono::duration_cast<Duration>(std::chrono::duration<double>(limit)) &&
        accepts(*answer, request))
        return std::move(*answer);
    // The process cannot be kept, since a late answer left in the pipe would be read as the reply
    // to the next request.
    retire();
    return failure(SQLFailure::failed);
}

SQLResponse SQLHelper::query(const std::map<std::string, SQLValue>& params, const QueryOwner& owner) {
    // The plan count is tested before begin() is used below, which needs at least one plan.
    if (!snapshot_ || snapshot_->plans().size() != 1 || !(snapshot_->owner() == owner))
        return failure(SQLFailure::denied);
    const SnapshotPlan& plan = snapshot_->plans().begin()->second;
    if (!planCovers(plan)) return failure(SQLFailure::denied);
    return run(planRequest(plan, params, SQLPolicy::millis));
}

void SQLHelper::retire() {
    // The kill comes first so that finish() does not wait on a helper that is still running.
    if (retirement_) {
        retirement_->kill();
        retirement_->clear();
    }
    if (process_) {
        if (!retirement_) (void)process_->kill();
        (void)process_->finish();
        process_.reset();
    }
}

void SQLHelper::end(double within) {
    if (retirement_) retirement_->clear();
    if (!process_) return;
    // Moving the process out makes isRunning() false at once and leaves the destructor nothing to
    // end.
    auto process = std::move(process_);
    (void)process->deadline(within, [&] { return process->finish(); });
}

SQLRequest planRequest(const SnapshotPlan& plan, const std::map<std::string, SQLValue>& params, std::int64_t millis) {
    return SQLRequest{.sql = plan.query.sql,
                      .params = params,
                      .tables = plan.tables,
                      .maxRows = SQLPolicy::maxRows,
                      .maxSteps = SQLPolicy::maxSteps,
                      .millis = millis};
}

bool planCovers(const SnapshotPlan& plan) {
    // Compares table names only, not columns; a query that reads no table is covered by any plan.
    return std::all_of(plan.query.tables.begin(), plan.query.tables.end(),
                       [&](const std::string& t) { return plan.tables.contains(t); });
}

}  // namespace tarnu
