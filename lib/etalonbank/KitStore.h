#pragma once
#include <string>
#include <unordered_map>
#include <vector>

#include "KitData.h"
#include "SafeObject.h"

// The library's tables: every open kit and every object in it, by handle. One lock (the store itself)
// guards them all; callers hold it for the whole of an operation.

struct SKitEntry {
    std::string path;  // UTF-8; empty for a kit never read from or written to a file
    std::string label;
    std::string description;
    std::string sn;
    double z0 = 50.0;
    bool z0Set = false;
    std::vector<EbkHandle> connectors;
    std::vector<EbkHandle> standards;
    std::vector<EbkHandle> calibrations;
    std::string readNotes;  // what opening the file changed (texts cut), Russian lines; empty when nothing
};

struct SConnectorEntry {
    EbkHandle kit = 0;
    SConnectorData data;
};

struct SStandardEntry {
    EbkHandle kit = 0;
    SStandardData data;
    // The classes that name the standard, so that a class's look-up of a member does not walk the class. It
    // may still hold classes since deleted: handles are never issued twice, so those never match a live one.
    std::vector<EbkHandle> classes;
};

struct SCalibrationEntry {
    EbkHandle kit = 0;
    std::string label;
    std::string family;
    std::vector<EbkHandle> classes;
};

struct SClassEntry {
    EbkHandle kit = 0;
    EbkHandle calibration = 0;
    std::string label;
    std::string type;
    std::vector<EbkHandle> standards;
};

class CKitStore : public CSafeObject {
public:
    static CKitStore& Instance();

    // Handles count up from 1 and are never issued twice. False when fewer than `count` remain.
    bool HandlesLeft(long long count) const;
    EbkHandle NewHandle();

    // EBK_OK, EBK_ERROR_INVALID_HANDLE or EBK_ERROR_WRONG_HANDLE_TYPE.
    int FindKit(EbkHandle h, SKitEntry*& out);
    int FindConnector(EbkHandle h, SConnectorEntry*& out);
    int FindStandard(EbkHandle h, SStandardEntry*& out);
    int FindCalibration(EbkHandle h, SCalibrationEntry*& out);
    int FindClass(EbkHandle h, SClassEntry*& out);
    bool Exists(EbkHandle h) const;

    // A kit from file contents (or an empty one); EBK_ERROR_HANDLES_EXHAUSTED when the handles run out.
    int AddKit(const SKitData& data, const std::string& path, EbkHandle& out);
    SKitData Snapshot(const SKitEntry& kit) const;
    void RemoveKit(EbkHandle h);
    void RemoveCalibration(EbkHandle h);
    // Removes a class (not from its calibration's list) and its mark on each of its standards.
    void RemoveClass(EbkHandle h);

    std::unordered_map<EbkHandle, SKitEntry> kits;
    std::unordered_map<EbkHandle, SConnectorEntry> connectors;
    std::unordered_map<EbkHandle, SStandardEntry> standards;
    std::unordered_map<EbkHandle, SCalibrationEntry> calibrations;
    std::unordered_map<EbkHandle, SClassEntry> classes;

private:
    CKitStore() = default;
    template <class Map>
    int Find(Map& map, EbkHandle h, typename Map::mapped_type*& out);

    long long m_nextHandle = 1;
};
