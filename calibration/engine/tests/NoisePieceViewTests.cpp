// A noise piece of the framework's matrix after the noise-figure calibration kept only its band.
#include <gtest/gtest.h>

#include "NexolinDataView.h"
#include "NoisePieceView.h"

// Checks ApplyNoisePiece on three columns, each a 6-row piece at offset 4 of 20. It refuses a
// piece not yet marked valid. With offset 1, size 2 and full size 5, it cuts the matrix to 2 rows
// and gives every column that offset and full size, which the data view then reports. It refuses a
// matrix of plain columns, leaving its 4 rows, and refuses a size of 9.
TEST(NoisePieceView, ColumnsTakeTheKeptLayout)
{
    CDoubleMatrix m;
    for (int c = 0; c < 3; ++c)
        ASSERT_EQ(m.InsertColumn(new CDoubleVectorPart(6, 20, 4)), 0);
    SNoisePiece p;
    EXPECT_FALSE(ApplyNoisePiece(&m, p));  // nothing processed yet
    p.valid = true;
    p.offset = 1;
    p.size = 2;
    p.fullSize = 5;
    ASSERT_TRUE(ApplyNoisePiece(&m, p));
    EXPECT_EQ(m.Rows(), 2);
    for (int c = 0; c < 3; ++c) {
        auto* part = dynamic_cast<CDoubleVectorPart*>(m.GetColumn(c));
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(part->Offset(), 1);
        EXPECT_EQ(part->FullSize(), 5);
    }
    std::vector<double*> cols;
    SDataMatrixView v;
    ASSERT_TRUE(MakeDataMatrixView(&m, cols, v));
    EXPECT_EQ(v.offset, 1u);
    EXPECT_EQ(v.rows, 2u);

    CDoubleMatrix plain(3, 4);
    EXPECT_FALSE(ApplyNoisePiece(&plain, p));
    EXPECT_EQ(plain.Rows(), 4);
    p.size = 9;
    EXPECT_FALSE(ApplyNoisePiece(&m, p));
}
