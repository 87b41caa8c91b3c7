#pragma once
// A view of the framework's data matrix for the calibration corrections (used by the plug-in).
#include <vector>

#include "DataMatrix.h"
#include "Packets.h"

// Fills `view` over the columns of `matrix` (column pointers kept in `columns`, which must outlive the
// view). Column 0 that is a piece of a sweep gives the piece's offset and the sweep's size. False for a
// null matrix or one without columns.
inline bool MakeDataMatrixView(CDoubleMatrix* matrix, std::vector<double*>& columns, SDataMatrixView& view)
{
    view = SDataMatrixView{};
    columns.clear();
    if (!matrix || matrix->Cols() <= 0)
        return false;
    for (int c = 0; c < matrix->Cols(); ++c) {
        CDoubleVector* v = matrix->GetColumn(c);
        columns.push_back(v ? v->Data() : nullptr);
        if (!v)
            return false;
    }
    view.columns = columns.data();
    view.cols = columns.size();
    view.rows = std::size_t(matrix->Rows() > 0 ? matrix->Rows() : 0);
    view.stride = 1;
    if (auto* part = dynamic_cast<CDoubleVectorPart*>(matrix->GetColumn(0))) {
        view.isPart = true;
        view.offset = std::size_t(part->Offset() > 0 ? part->Offset() : 0);
        view.fullSize = std::size_t(part->FullSize() > 0 ? part->FullSize() : 0);
    } else {
        view.isPart = false;
        view.fullSize = view.rows;
    }
    return true;
}
