#pragma once
// Opening the kit of a wizard run from the kit page's choices.
#include <string>

#include "CalRecords.h"

// Builds, in memory, the kit of two different kit files: label and serial number of both joined by "; ",
// the connector of each kit that matches the chosen connector of its port (in port order), and the
// non-thru standards of each kit that belong to that connector and to that port, their connector 1
// rewritten to the port index. 0 with the new kit in `kit`; -1 with nothing left open (the library's
// errors are shown).
int BuildCombinedKit(const std::string (&files)[2], const SEConnector (&connectors)[2], int& kit);

// The kit of the record's choices: the combined kit for both ports with two different files, else the one
// file of the ports in use. 0 with the kit in `kit`; -1 with nothing left open.
int OpenSetupKit(const SCalParams& params, int& kit);
