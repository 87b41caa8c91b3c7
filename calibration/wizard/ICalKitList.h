#pragma once
// The list of calibration kits in the kit folder, as the plug-in, its automation object and the kit list
// dialog use it. CalKitList (the folder scan) implements it; tests and hosts may give their own.
#include <string>
#include <vector>

#include "CalRecords.h"  // SEConnector

// Summary of one kit file.
struct SKit {
    std::string label;
    std::string serial;
    std::string fileName;                 // full path of the kit file
    std::vector<SEConnector> connectors;  // in the kit's order
    std::string description;
    std::string families;  // distinct calibration families in order of first occurrence, blank-separated

    // The name the user sees: the label, with " №" and the serial number when there is one.
    std::string DisplayName() const { return serial.empty() ? label : label + " №" + serial; }
};

class ICalKitList {
public:
    virtual ~ICalKitList() = default;
    virtual int GetKitCount() = 0;
    // A copy of the entry; an empty summary for an index out of range.
    virtual SKit GetKit(int index) = 0;
    // Scans the kit folder again.
    virtual void UpdateKitList() = 0;
    // Copies the file into the kit folder (quiet: no question asked); true when added.
    virtual bool AddKit(const std::string& fileName, bool quiet) = 0;
    // Deletes the kit's file and removes it from the list; true when removed.
    virtual bool RemoveKit(int index) = 0;
};
