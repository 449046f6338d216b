#pragma once
// Three tests the guard host applies while it keeps its notices and
// dismissals current: whether two notices under one finding key report the
// same finding, whether a digest notice is a repository project notice that
// can take a trust action, and whether a file move leaves the remembered
// place of the file unchanged.
#include <string_view>

#include "core/foundation/shown_file.h"
#include "core/guard-host/host_records.h"
#include "core/guard-notices/guard_notice.h"

namespace tarnu {

namespace host_records {

// For a repository project key: equal check scopes, nothing else. Otherwise,
// when either notice's facts name an entry: both name the same entry.
// Otherwise equal kinds, facts, check scopes and content keys.
bool sameFinding(const GuardNotice& a, const GuardNotice& b, const FindingKey& key);

}  // namespace host_records

// A repository notice about a project, without a check scope, with the
// project's file identity and a specified occurrence, that offers
// trustProject.
bool offersProjectTrust(const GuardNotice& notice);

// Whether a file moved within its folder (both paths standardised, links
// not resolved), or else between two locations with the same remembered
// place under the home folder; never when either location has no place.
bool keepsPlace(const FileMove& move, std::string_view home);

}  // namespace tarnu
