#pragma once
// Every part of `TriggerRules`, the rules on what a project makes the
// developer's tools run, in one include. The parts live with what they read;
// this header is where a reader finds them all, and the scan's rows include
// it.
//
// repo/triggers
//   trigger_rules.h           the verdicts of one trigger command, with the
//                             installer exemption
// repo/scanner
//   trigger_hit.h             what one trigger becomes: its hit from the
//                             trigger and the analysis of its command
// repo/settings
//   package_manager_rules.h   package-manager, build-tool and editor
//                             settings
//   agent_rules.h             agent instruction files, hidden README
//                             comments, agent settings
//   settings_text.h           the settings text readers these rules and the
//                             lockfile readers share
#include "repo/scanner/trigger_hit.h"
#include "repo/settings/agent_rules.h"
#include "repo/settings/package_manager_rules.h"
#include "repo/settings/settings_text.h"
#include "repo/triggers/trigger_rules.h"
