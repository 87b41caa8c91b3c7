#pragma once
// Device parameters the simulated instrument keeps with limits, for the parameter modules: a write within
// the limits is stored and echoed, one outside them is clamped and answered as corrected, a refused one
// answers its status with the stored values kept, and a read answers the stored values.
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

class CDevParameter;

namespace sim {

struct SSimParameter {
    int id = -1;
    std::vector<double> values;  // what a read answers until a write changes it
    double min = -std::numeric_limits<double>::infinity();
    double max = std::numeric_limits<double>::infinity();
    int refuse = 0;        // status of every write (-32765, -32766, 2); 0: writes are taken
    bool restart = false;  // answers carry head word 101 (the client reads its dependent parameters again)
    int stride = 0;        // values per entry of a table, answered as FlagA (0: FlagA is the number of values)
};

class CSimParameterTable {
public:
    // The "param" children of the node (see sim/README.md); false with a message for a bad one.
    static bool FromXml(pugi::xml_node node, std::vector<SSimParameter>& table, std::string* error);

    void Set(std::vector<SSimParameter> table) { m_table = std::move(table); }
    bool Has(int id) const { return Find(id) != nullptr; }
    // The answer to a write or read of a parameter of the table; null for any other.
    std::unique_ptr<CDevParameter> Answer(const CDevParameter& request);
    const SSimParameter* Find(int id) const;
    // The sync-output table of the four-port analyser: three outputs (mode 0, not inverted, 1 µs), stride 3.
    static SSimParameter SyncOutputTable();

private:
    std::vector<SSimParameter> m_table;
};

}  // namespace sim
