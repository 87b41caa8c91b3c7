/*
 * A kit list whose contents the test sets by filling kits directly; reading follows that vector,
 * refreshing does nothing, and adding or removing always returns false.
 */
#pragma once
// A kit list the test fills itself.
#include <string>
#include <vector>

#include "ICalKitList.h"

class CKits : public ICalKitList {
public:
    int GetKitCount() override { return int(kits.size()); }
    // An index outside 0 to count−1 (for example −1, or 2 with two kits) returns a default SKit
    // instead of indexing the vector.
    SKit GetKit(int index) override { return index >= 0 && index < GetKitCount() ? kits[std::size_t(index)] : SKit{}; }
    void UpdateKitList() override {}
    bool AddKit(const std::string&, bool) override { return false; }
    bool RemoveKit(int) override { return false; }
    std::vector<SKit> kits;
};
