// The framework's data matrix seen by the corrections.
#include <gtest/gtest.h>

#include "NexolinDataView.h"
#include "SinglePortCalibration.h"

// Checks that MakeDataMatrixView, given a 13-column, 4-row matrix whose column 0 is a 4-row piece
// at offset 8 of a 100-point sweep, reports that layout. It also checks that the view's row-first
// At reads and writes the same cells as the matrix's column-first SetValue and GetValue, and that
// a null matrix is refused.
TEST(NexolinDataView, ColumnsAndSweepPiece)
{
    CDoubleMatrix m(13, 4);
    auto* part = new CDoubleVectorPart(4, 100, 8);
    delete m.RemoveColumn(0);
    ASSERT_EQ(m.InsertColumn(part, 0), 0);
    m.SetValue(1, 2, 0.5);
    std::vector<double*> cols;
    SDataMatrixView v;
    ASSERT_TRUE(MakeDataMatrixView(&m, cols, v));
    EXPECT_EQ(v.cols, 13u);
    EXPECT_EQ(v.rows, 4u);
    EXPECT_TRUE(v.isPart);
    EXPECT_EQ(v.offset, 8u);
    EXPECT_EQ(v.fullSize, 100u);
    EXPECT_EQ(v.At(2, 1), 0.5);
    v.At(3, 2) = 7;
    EXPECT_EQ(m.GetValue(2, 3), 7);
    EXPECT_FALSE(MakeDataMatrixView(nullptr, cols, v));
}
