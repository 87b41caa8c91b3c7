/*
 * Keeps the handle tables that hold open kits. AddKit turns parsed kit data into entries with one
 * new handle per object and links each class to its standards in both directions. Snapshot turns a
 * kit's entries back into kit data, with standard handles mapped back to list positions. The
 * Remove methods take entries out of the tables and clear the back-links that would otherwise
 * outlive them. Lookups tell a handle of another table apart from one that names nothing.
 */
#include "KitStore.h"

#include <climits>
#include <unordered_set>

CKitStore& CKitStore::Instance()
{
    static CKitStore store;
    return store;
}

bool CKitStore::HandlesLeft(long long count) const
{
    // Worked in long long so the sum cannot overflow: with m_nextHandle at INT_MAX, a count of 1
    // passes and a count of 2 fails.
    return m_nextHandle + count - 1 <= INT_MAX;
}

EbkHandle CKitStore::NewHandle()
{
    // The counter is not checked here, so callers must call HandlesLeft first for everything they
    // will allot, as AddKit does.
    return static_cast<EbkHandle>(m_nextHandle++);
}

bool CKitStore::Exists(EbkHandle h) const
{
    return kits.count(h) || connectors.count(h) || standards.count(h) || calibrations.count(h) || classes.count(h);
}

template <class Map>
int CKitStore::Find(Map& map, EbkHandle h, typename Map::mapped_type*& out)
{
    auto it = map.find(h);
    if (it != map.end()) {
        out = &it->second;
        return EBK_OK;
    }
    out = nullptr;
    // A handle present in another table is reported as the wrong type rather than as unknown.
    return Exists(h) ? EBK_ERROR_WRONG_HANDLE_TYPE : EBK_ERROR_INVALID_HANDLE;
}

int CKitStore::FindKit(EbkHandle h, SKitEntry*& out) { return Find(kits, h, out); }
int CKitStore::FindConnector(EbkHandle h, SConnectorEntry*& out) { return Find(connectors, h, out); }
int CKitStore::FindStandard(EbkHandle h, SStandardEntry*& out) { return Find(standards, h, out); }
int CKitStore::FindCalibration(EbkHandle h, SCalibrationEntry*& out) { return Find(calibrations, h, out); }
int CKitStore::FindClass(EbkHandle h, SClassEntry*& out) { return Find(classes, h, out); }

int CKitStore::AddKit(const SKitData& data, const std::string& path, EbkHandle& out)
{
    // One handle each for the kit, every connector, standard and calibration, and every class. For
    // example, 2 connectors, 3 standards and 1 calibration with 2 classes need 9.
    long long needed = 1 + static_cast<long long>(data.connectors.size()) + data.standards.size() +
                       data.calibrations.size();
    for (const SCalibrationData& cal : data.calibrations) needed += cal.classes.size();
    if (!HandlesLeft(needed)) return EBK_ERROR_HANDLES_EXHAUSTED;

    // Every handle is checked here in advance, so none of the NewHandle calls below can pass
    // INT_MAX.
    EbkHandle hKit = NewHandle();
    try {
        SKitEntry& kit = kits[hKit];
        kit.path = path;
        kit.label = data.label;
        kit.description = data.description;
        kit.sn = data.sn;
        kit.z0 = data.z0;
        kit.z0Set = data.z0Set;
        for (const SConnectorData& c : data.connectors) {
            EbkHandle h = NewHandle();
            connectors[h] = SConnectorEntry{hKit, c};
            kit.connectors.push_back(h);
        }
        std::vector<SStandardEntry*> byIndex;  // entries stay where they are while the map grows
        byIndex.reserve(data.standards.size());
        for (const SStandardData& s : data.standards) {
            EbkHandle h = NewHandle();
            SStandardEntry& entry = standards[h];
            entry.kit = hKit;
            entry.data = s;
            byIndex.push_back(&entry);
            kit.standards.push_back(h);
        }

        for (const SCalibrationData& cal : data.calibrations) {
            EbkHandle hCal = NewHandle();
            SCalibrationEntry& entry = calibrations[hCal];
            entry.kit = hKit;
            entry.label = cal.label;
            entry.family = cal.family;
            kit.calibrations.push_back(hCal);
            for (const SClassData& c : cal.classes) {
                EbkHandle hClass = NewHandle();
                SClassEntry& ce = classes[hClass];
                ce.kit = hKit;
                ce.calibration = hCal;
                ce.label = c.label;
                ce.type = c.type;
                ce.standards.reserve(c.standards.size());
                for (int index : c.standards) {
                    // at() throws on an index outside the kit's standards, including a negative
                    // one, which becomes huge as size_t. This happens before byIndex is used, and
                    // the catch below then removes the part-built kit and rethrows.
                    ce.standards.push_back(kit.standards.at(index));
                    byIndex[static_cast<size_t>(index)]->classes.push_back(hClass);
                }
                entry.classes.push_back(hClass);
            }
        }
    } catch (...) {
        // Out of memory half-way: nothing of the kit may stay behind.
        const auto purge = [hKit](auto& map) { std::erase_if(map, [hKit](const auto& e) { return e.second.kit == hKit; }); };
        purge(connectors);
        purge(standards);
        purge(calibrations);
        purge(classes);
        kits.erase(hKit);
        throw;
    }
    // out is written only on success; on a throw it is left as it was.
    out = hKit;
    return EBK_OK;
}

SKitData CKitStore::Snapshot(const SKitEntry& kit) const
{
    SKitData data;
    data.label = kit.label;
    data.description = kit.description;
    data.sn = kit.sn;
    data.z0 = kit.z0;
    data.z0Set = kit.z0Set;
    for (EbkHandle h : kit.connectors) data.connectors.push_back(connectors.at(h).data);
    // Maps each standard handle to its position in the snapshot, reversing the index-to-handle
    // step in AddKit.
    std::unordered_map<EbkHandle, int> index;
    for (EbkHandle h : kit.standards) {
        index[h] = static_cast<int>(data.standards.size());
        data.standards.push_back(standards.at(h).data);
    }
    for (EbkHandle hCal : kit.calibrations) {
        const SCalibrationEntry& cal = calibrations.at(hCal);
        SCalibrationData& out = data.calibrations.emplace_back();
        out.label = cal.label;
        out.family = cal.family;
        for (EbkHandle hClass : cal.classes) {
            const SClassEntry& c = classes.at(hClass);
            SClassData& oc = out.classes.emplace_back();
            oc.label = c.label;
            oc.type = c.type;
            // at() throws if a class names a standard that is not in this kit's list.
            for (EbkHandle hs : c.standards) oc.standards.push_back(index.at(hs));
        }
    }
    return data;
}

void CKitStore::RemoveClass(EbkHandle h)
{
    auto it = classes.find(h);
    if (it == classes.end()) return;
    for (EbkHandle hs : it->second.standards)
        if (auto st = standards.find(hs); st != standards.end()) std::erase(st->second.classes, h);
    classes.erase(it);
}

void CKitStore::RemoveCalibration(EbkHandle h)
{
    auto it = calibrations.find(h);
    if (it == calibrations.end()) return;
    // Each member standard loses the calibration's classes in one pass: a standard that many of them name is
    // not walked once per class.
    const std::unordered_set<EbkHandle> gone(it->second.classes.begin(), it->second.classes.end());
    // Being a set, this visits a standard named by several of the classes only once.
    std::unordered_set<EbkHandle> members;
    for (EbkHandle hClass : it->second.classes) {
        if (auto c = classes.find(hClass); c != classes.end()) {
            members.insert(c->second.standards.begin(), c->second.standards.end());
            classes.erase(c);
        }
    }
    for (EbkHandle hs : members)
        if (auto st = standards.find(hs); st != standards.end())
            std::erase_if(st->second.classes, [&gone](EbkHandle c) { return gone.count(c) != 0; });
    // Removing the calibration from its kit's list is left to the caller.
    calibrations.erase(it);
}

void CKitStore::RemoveKit(EbkHandle h)
{
    auto it = kits.find(h);
    if (it == kits.end()) return;
    // Removed handles are never issued again, so a stale handle from this kit only gets
    // EBK_ERROR_INVALID_HANDLE from the Find methods.
    for (EbkHandle hc : it->second.connectors) connectors.erase(hc);
    for (EbkHandle hs : it->second.standards) standards.erase(hs);
    // The kit's standards are gone with it: its classes need not be taken off them one by one.
    for (EbkHandle hCal : it->second.calibrations) {
        if (auto cal = calibrations.find(hCal); cal != calibrations.end()) {
            for (EbkHandle hClass : cal->second.classes) classes.erase(hClass);
            calibrations.erase(cal);
        }
    }
    kits.erase(it);
}
