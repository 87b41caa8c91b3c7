#pragma once
// Gives the column pieces of a processed noise matrix the layout that the noise-figure calibration chose
// (used by the plug-in's data path).
#include "NoiseFigureCalibration.h"
#include "Packets.h"

// Cuts every column of the matrix to the piece's size and sets its offset and full size. False (nothing
// changed) for a matrix whose columns are not all pieces of a sweep, or one with fewer rows than the size.
inline bool ApplyNoisePiece(CDoubleMatrix* matrix, const SNoisePiece& piece)
{
    if (!matrix || !piece.valid || matrix->Cols() <= 0 || matrix->Rows() < int(piece.size))
        return false;
    for (int c = 0; c < matrix->Cols(); ++c)
        if (!dynamic_cast<CDoubleVectorPart*>(matrix->GetColumn(c)))
            return false;
    for (int c = 0; c < matrix->Cols(); ++c) {
        auto* part = static_cast<CDoubleVectorPart*>(matrix->GetColumn(c));
        part->resize(int(piece.size));
        part->SetOffset(int(piece.offset));
        part->SetFullSize(int(piece.fullSize));
    }
    return true;
}
