#pragma once
#include <ostream>

#include "HostOptions.h"

// Runs the host as the options say and returns its exit code (EHostExit). What it does is written to out,
// one line at a time, together with every line of the event log.
int RunHost(const SHostOptions& options, std::ostream& out);
