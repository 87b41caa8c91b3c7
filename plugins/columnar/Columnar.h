#pragma once
// Columnar: packs the packets of up to 999 inputs "vector1", "vector2", ... into one packet on "matrix":
// scalars into a vector, vectors and matrices into the columns of one matrix, two-column (x, y) tables
// merged onto one x axis ("@merge"), anything else into a structure.
#include <cstddef>
#include <vector>

#include <BasePlugin.h>

class CBasePacket;
class CDoubleMatrix;

namespace columnar {

// The merge of (x, y) tables: the x axis is the sorted union of every table's x values (exact equality,
// the first of equal values kept), y at each x the mean of every y at that exact x, summed in table and
// row order. Only columns 0 and 1 are read; rows whose x is NaN are left out and counted in nanRows.
// A stable sort keeps the summation order, so the result does not depend on how the rows are sorted.
CDoubleMatrix* MergeTables(const std::vector<const CDoubleMatrix*>& tables, std::size_t& nanRows);

}  // namespace columnar

class TColumnar : public CBasePlugin {
public:
    static constexpr int kMaxCount = 999;  // the input names hold at most three digits

    TColumnar() = default;
    ~TColumnar() override;

    int Register(pugi::xml_node parameters) override;
    int Initialize(IEnvironmentInterface* environment, pugi::xml_node parameters) override;
    int Process() override;
    int Finalize() override;

    int InputCount() const { return m_count; }
    int LinkedCount() const { return m_linked; }

private:
    struct SInput {
        CInLinkPoint* link = nullptr;
        bool linked = false;
        CBasePacket* latched = nullptr;
    };
    // One step; true when it read or sent something.
    bool Step();
    CBasePacket* Build(std::vector<CBasePacket*>& packets);
    CBasePacket* Merge(std::vector<CBasePacket*>& packets);
    void Report(const char* method, const std::string& expression, const std::string& message = {});
    void DropLatched();

    bool m_bParametric = false;
    bool m_bMerging = false;
    COutLinkPoint* out = nullptr;
    std::vector<SInput> in;
    CBasePacket* m_pending = nullptr;
    int m_count = 0;
    int m_linked = 0;
};
