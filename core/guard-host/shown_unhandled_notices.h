#pragma once
// The notices the guard host put before the user that still wait for the
// user, under their ids: kept current when files move, dropped when handled,
// superseded or stale, and saved as host-state rows so they come back after
// a restart. The host files a shown notice itself (`notices[id] = notice`).
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/findings/json_coding.h"
#include "core/foundation/file_url.h"
#include "core/foundation/shown_file.h"
#include "core/base/uuid.h"
#include "core/guard-host/host_state.h"
#include "core/guard-notices/guard_notice.h"

namespace tarnu {

struct ShownUnhandledNotices {
    std::unordered_map<Uuid, GuardNotice> notices{};

    std::optional<GuardNotice> notice(const Uuid& id) const;
    // Removes the filed notice of the same id and guard when the two
    // occurrences match or, failing that, the two notices are equal.
    void drop(const GuardNotice& notice);
    // Every filed notice follows the move; the keys stay.
    void moved(const FileMove& move);
    // Removes the other notices of the same guard, subject, kind and check
    // scope, of no higher risk, with the same content key; nothing without
    // a content key on `newer`.
    void dropSuperseded(const GuardNotice& newer);
    // Keeps the notices at most seven days old whose subject is not gone;
    // `exists` is asked only for those within the seven days.
    void dropStale(Date now, const std::function<bool(const FileURL&)>& exists);
    // Adds a row for each filed notice (in ascending order of their ids'
    // upper-case text) unless it equals `except` or its id is in `skip`. A
    // row of the same id stays unless it is of the same guard and subject
    // and the new one is of higher risk, or of equal risk and kind while the
    // existing row is listed; then the new row takes its place.
    void addRows(std::vector<HostState::Row>& rows, const std::unordered_set<Uuid>& skip,
                 const std::optional<GuardNotice>& except) const;
    // The same on rows before their saved copies: a joining row's source is
    // the filed notice itself.
    void addRows(std::vector<HostState::RowSource>& rows, const std::unordered_set<Uuid>& skip,
                 const std::optional<GuardNotice>& except) const;

    bool operator==(const ShownUnhandledNotices&) const = default;
};

}  // namespace tarnu
