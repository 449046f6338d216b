#pragma once
// The checker's frame: the dispatch on the first argument, the version and
// usage answers, paste mode with its follow-up modes, and repository mode.
// Every path ends through `env.exit`.
#include "check/arguments.h"
#include "check/check_environment.h"

namespace tarnu {

void runChecker(const CheckArguments& arguments, CheckEnvironment& env);

}  // namespace tarnu
