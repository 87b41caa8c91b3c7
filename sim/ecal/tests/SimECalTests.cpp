// The simulated calibrator reads its description when the calibration plug-in asks for it; a scheme may
// name any path as that description.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <DirectWire.h>
#include <Environment.h>
#include <Etalonbank.h>
#include <FifoProbe.h>
#include <Packets.h>

#include "SimECal.h"

namespace {

using simwire::CProbe;

struct SCalibrator {
    CHeadlessEnvironment env;
    simwire::CWiring wires;
    std::unique_ptr<TSimECal> ecal = std::make_unique<TSimECal>();
    CProbe connect{"ec_connect", CClassSet(CDoublePacket::Class())};
    CProbe fileName{"ec_filename", CClassSet(CStringPacket::Class())};
    CProbe error{"ec_error", CClassSet(CStringPacket::Class())};
    CProbe kitData{"ec_kitdata", CClassSet(CStringPacket::Class()).Add(CDoublePacket::Class())};

    explicit SCalibrator(const std::string& kit)
    {
        SetEnvironment(&env);
        ecal->SetName("ecal");
        pugi::xml_document doc;
        pugi::xml_node p = doc.append_child("parameters");
        p.append_attribute("kit") = kit.c_str();
        ecal->DoRegister(p);
        wires.Connect(connect.Out(), ecal->GetInLinkPoint("ec_connect"));
        wires.Connect(fileName.Out(), ecal->GetInLinkPoint("ec_filename"));
        wires.Connect(ecal->GetOutLinkPoint("ec_error"), error.In());
        wires.Connect(ecal->GetOutLinkPoint("ec_kitdata"), kitData.In());
        ecal->DoInitialize(&env, p);
    }
    ~SCalibrator()
    {
        ecal->DoFinalize();
        wires.Clear();
    }
    // The description that arrived, or nullptr.
    const CStringPacket* Description(unsigned timeoutMs)
    {
        const auto isText = [](CBasePacket* p) { return dynamic_cast<CStringPacket*>(p) != nullptr; };
        if (!kitData.WaitFor(isText, timeoutMs)) return nullptr;
        return kitData.PacketsOf<CStringPacket>().front();
    }
};

// A description that cannot be read (a FIFO, a device, a file beyond the kit size bound) is sent as none,
// which the plug-in answers by asking for a kit file, instead of a reading that waits for a writer for ever
// or takes memory without bound.
TEST(SimECalTest, UnreadableDescriptionIsSentAsNone)
{
    const std::filesystem::path folder = std::filesystem::path(SARVENA_TEST_ROOT) / "ecal";
    std::filesystem::create_directories(folder);
    const std::string fifo = testsupport::MakeFifo((folder / "fifo.okf").string());
    ASSERT_FALSE(fifo.empty());
    const std::string large = (folder / "large.okf").string();
    {
        const int fd = ::open(large.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, EBK_MAX_FILE_BYTES + 1), 0);  // sparse: no disk taken
        ::close(fd);
    }
    for (const std::string& kit : {fifo, large}) {
        SCOPED_TRACE(kit);
        SCalibrator c(kit);
        c.connect.Send(new CDoublePacket(1));
        ASSERT_TRUE(c.error.WaitCount(1, 5000));
        c.fileName.Send(new CStringPacket(kit));
        const CStringPacket* d = c.Description(3000);
        EXPECT_TRUE(d && d->GetString().empty()) << (d ? d->GetString().size() : 0) << " bytes sent";
        // A reader stuck on the FIFO gets its writer now, so that the module can stop.
        for (int i = 0; !d && i < 50; ++i) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::filesystem::remove(large);
}

}  // namespace
