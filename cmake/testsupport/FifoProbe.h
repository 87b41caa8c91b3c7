#pragma once
// Readers must refuse a FIFO named as a file instead of waiting for a writer. A test that simply called the
// reader would hang on that fault; this runs it on its own thread and, when it has not returned within the
// bound, opens the FIFO for writing so that the stuck open returns and the test fails instead of hanging.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace testsupport {

inline std::string MakeFifo(const std::string& path)
{
    ::unlink(path.c_str());
    return ::mkfifo(path.c_str(), 0600) == 0 ? path : std::string();
}

inline bool ReturnsWithoutAWriter(const std::string& fifo, const std::function<void()>& read,
                                  std::chrono::milliseconds bound = std::chrono::seconds(5))
{
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread t([&] {
        read();
        done.set_value();
    });
    const bool returned = finished.wait_for(bound) == std::future_status::ready;
    while (finished.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }
    t.join();
    return returned;
}

}  // namespace testsupport
