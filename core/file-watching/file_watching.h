#pragma once
// What the desktop application implements for the engine's file guards:
// watching, binding, scanning and presenting warnings. The engine fixes only
// the operations that have a default here; the application, which
// implements the rest, fixes those. Nothing inside the engine uses them.
#include <functional>
#include <string>

#include "core/async/async_stream.h"
#include "core/async/task.h"
#include "core/file-watching/watched_file_change.h"
#include "core/findings/scan_report.h"
#include "core/guard/guard_action.h"
#include "core/guard/guard_id.h"

namespace tarnu {

// Of the guard model; only passed through here.
struct GuardNotice;

class FileWatching {
public:
    virtual ~FileWatching() = default;
    // The changes this source reports; by default a stream that ends at once.
    virtual AsyncStream<WatchedFileChange> fileChanges() { return AsyncStream<WatchedFileChange>::finishedStream(); }
    // Stops watching the file at `url`; by default nothing.
    virtual void forget(const std::string& url) { (void)url; }
};

class FileBinding {
public:
    virtual ~FileBinding() = default;
    // Whether Tarnu is the application that opens the file at `url` (the
    // requirement that `routesToTarnu` answers by default).
    virtual bool opensWithTarnu(const std::string& url) const = 0;

    // Whether the application that would open `url` cannot be read; by
    // default false.
    virtual bool openWithUnreadable(const std::string& url) const {
        (void)url;
        return false;
    }
    // Whether opening `url` goes through Tarnu; by default `opensWithTarnu`.
    virtual bool routesToTarnu(const std::string& url) const { return opensWithTarnu(url); }
    // Puts the quarantine mark back on `url`; may throw. By default false.
    virtual Task<bool> repairQuarantine(const std::string& url) {
        (void)url;
        co_return false;
    }
};

class FileScanning {
public:
    virtual ~FileScanning() = default;
    // The scan of the file at `url`.
    virtual Task<ScanReport> scan(const std::string& url) = 0;

    // By default nothing.
    virtual Task<void> invalidate(const std::string& url) {
        (void)url;
        co_return;
    }
    // By default the scan of `url` alone, `ownQuarantine` ignored.
    virtual Task<ScanReport> scan(const std::string& url, bool ownQuarantine) {
        (void)ownQuarantine;
        return scan(url);
    }
    // Whether the signer of `url` vouches for it; by default false.
    virtual Task<bool> signerVouches(const std::string& url) {
        (void)url;
        co_return false;
    }
};

// Implemented by shared objects only.
class WarningPresenting {
public:
    virtual ~WarningPresenting() = default;
    // The defaults do nothing. `onAction` runs on the main executor and may
    // be handed between threads.
    virtual void showGateChecking(const std::string& url) { (void)url; }
    virtual void showNotice(const GuardNotice& notice, std::function<void(const GuardAction&)> onAction) {
        (void)notice;
        (void)onAction;
    }
    virtual void withdrawNotices(const GuardID& from) { (void)from; }
};

}  // namespace tarnu
