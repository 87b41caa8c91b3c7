// The shared input limits: a file over the largest size is refused before it is read, with the limit named,
// and a table over the largest row count is refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "InputLimits.h"
#include "Touchstone.h"
#include "XMLDocument.h"

using namespace SVCore;

namespace {

// A sparse file one byte over the limit: nothing is written, so the test costs no disk and no time.
std::string OversizedFile(const std::string& name)
{
    std::filesystem::create_directories(SARVENA_TEST_ROOT);
    const std::string path = std::string(SARVENA_TEST_ROOT) + "/" + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, off_t(SInputLimits::kMaxFileBytes + 1)), 0);
    ::close(fd);
    return path;
}

}  // namespace

TEST(InputLimits, FilesOverTheLargestSizeAreRefusedUnread)
{
    CDoubleTable table(1, 3);
    std::string error;
    const std::string s1p = OversizedFile("big.s1p");
    EXPECT_EQ(LoadTouchstone(s1p, table, nullptr, nullptr, &error), TS_ERROR_FILE);
    EXPECT_TRUE(table.Empty());
    EXPECT_NE(error.find(std::to_string(SInputLimits::kMaxFileBytes)), std::string::npos) << error;

    error.clear();
    EXPECT_EQ(LoadCustomMatrixFromFile(s1p.c_str(), table, 0, &error), TS_ERROR_FILE);
    EXPECT_NE(error.find(std::to_string(SInputLimits::kMaxFileBytes)), std::string::npos) << error;

    CXMLDocument doc;
    const std::string xml = OversizedFile("big.xml");
    EXPECT_FALSE(doc.Open(xml));
    EXPECT_FALSE(doc.IsOpen());
    EXPECT_NE(doc.LastError().find("документ больше допустимого для документов этого вида размера (" +
                                   std::to_string(SInputLimits::kMaxDocumentBytes) + " байт)"),
              std::string::npos)
        << doc.LastError();
    ::unlink(s1p.c_str());
    ::unlink(xml.c_str());
}

TEST(InputLimits, TooManyValuesOnALineAreNamed)
{
    std::string line;
    for (std::size_t i = 0; i <= SInputLimits::kMaxColumns; ++i) line += "1 ";
    CDoubleTable table;
    std::string error;
    EXPECT_EQ(ParseCustomMatrix(line, table, 0, &error), TS_ERROR_FORMAT);
    EXPECT_NE(error.find("больше " + std::to_string(SInputLimits::kMaxColumns)), std::string::npos) << error;
    EXPECT_TRUE(table.Empty());
}
