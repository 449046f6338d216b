#pragma once
// What a notice may offer the user, and whether it may be raised at all
// through the lane by which it arrived. Every notice passes `admit` before
// the guard host shows it, files it in the digest or holds it; the notice
// that comes back (its actions possibly trimmed) takes the place of the one
// given, and a notice for which nothing comes back is dropped.
//
// `SystemSettingPanes` maps each built-in posture and exposure check to the
// System Settings pane in which the user fixes it.
//
// Everything here is a pure function of its arguments; the fixed sets and
// the link table are built once, on first use.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/findings/pack_identity.h"
#include "core/guard-notices/guard_notice.h"
#include "core/guard-notices/notice_subject.h"
#include "core/guard/budget_lane.h"
#include "core/guard/guard_action.h"

namespace tarnu {

using GuardActionSet = std::unordered_set<GuardAction>;

namespace ActionPolicy {

// What a community pack's notice may carry: revealInFinder, moveToTrash,
// dismiss, openSystemSetting.
const GuardActionSet& community();
// What only the "wallet" guard may add, in its own lane: quitApp,
// reinstallGuide.
const GuardActionSet& walletOnly();

// The actions the subject allows. The base is dismiss and markHandled; a
// file adds reveal and trash, a browser extension its extensions page, a
// project reveal, trash and trust, the clipboard its three choices, a device
// check the settings pane when it has one; agent subjects allow exactly
// reveal, approve, dismiss-entry, start-over and dismiss; an omission only
// dismiss. No subject allows quitApp or reinstallGuide.
GuardActionSet allowed(const NoticeSubject& subject);
// `allowed(subject)`, cut to `community()` in a community lane.
GuardActionSet allowed(const NoticeSubject& subject, const NoticeLane& lane);

// The notice to use in place of the given one (the same, one with fewer
// actions, or one whose only action is dismiss), or nothing when the notice
// may not be raised in that lane:
// - an omission notice only from the "exposure" guard, kind exposure, in
//   the own lane;
// - a community notice only with the guard id of its pack
//   ("plugin.<catalog>.<pack>"), kind packRule or posture, and a device
//   check of its own catalog and pack; markHandled is dropped (dismiss
//   takes its place when nothing is left) and any other action outside the
//   allowed set refuses it;
// - an own or external notice never from a pack guard; actions outside the
//   allowed set are dropped, dismiss standing in when none is left;
// - the wallet guard and walletApp findings never offer moveToTrash, and a
//   startupItemGone finding offers neither moveToTrash nor markHandled.
std::optional<GuardNotice> admit(const GuardNotice& notice, const NoticeLane& lane);

// A startup-item notice of the exposure guard with a specified occurrence
// and a content key, about a "tarnu/exposure/startup-…" check, whose facts
// name the concept "startup-item-change", and which offers markHandled alone
// (or nothing, its classes being exactly "vanished"): it may be dismissed
// although it does not offer dismiss.
bool allowsStartupNoticeDismissal(const GuardNotice& notice);

// Whether the action on the notice is a dismissal the host records itself:
// dismiss, and dismissEntry of the "agent" guard on an agent subject in the
// own lane; only for an action the notice offers (or dismiss under the
// startup exception in the own lane), and only when `admit` gives the
// notice back unchanged.
bool isHostDismissal(GuardAction action, const GuardNotice& notice, const NoticeLane& lane);

}  // namespace ActionPolicy

namespace SystemSettingPanes {

// The System Settings link of a built-in posture or exposure check; absent
// for a check without a pane.
std::optional<std::string> url(const CheckID& check);

}  // namespace SystemSettingPanes

// A copy of the notice built again through its constructor with these
// actions: id and occurrence kept, the constructor's normalisation applied
// again (cut-short scan, content key, bounded facts), the repository
// presentation fields copied unchanged.
GuardNotice withActions(const GuardNotice& notice, std::vector<GuardAction> actions);

// Whether any byte of the text is neither an ASCII digit nor one of the
// lower-case letters a to f; false for the empty text.
bool hasNonLowercaseHexByte(std::string_view text);

}  // namespace tarnu
