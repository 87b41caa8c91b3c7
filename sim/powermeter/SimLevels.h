#pragma once
// The output levels of the simulated instrument, published for the simulated power meter. The two are
// separate plug-ins in one process; this small shared library is where the meter finds what the instrument
// puts out at the moment it reads, without a link whose packets could arrive after the reading.
#include <functional>

namespace sim {

// Level (dBm) that port 0 or 1 puts out at f (Hz); with whenDriving, the level it puts out whenever it
// drives (a two-port sweep drives the ports in turn).
using OutputLevelFunction = std::function<double(int port, double f, bool whenDriving)>;

__attribute__((visibility("default"))) void PublishOutputLevels(const void* owner, OutputLevelFunction levels);
// Only the owner that published withdraws.
__attribute__((visibility("default"))) void WithdrawOutputLevels(const void* owner);
// False when no instrument publishes its levels.
__attribute__((visibility("default"))) bool PublishedOutputLevel(int port, double f, double& dBm,
                                                                 bool whenDriving = false);

}  // namespace sim
