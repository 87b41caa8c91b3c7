#pragma once
#include <string>
#include <vector>

// What the host is asked to do, from its command line.
struct SHostOptions {
    enum EMode { Auto, Headless, Window };
    EMode mode = Auto;
    std::string scheme;
    std::string plugins;          // empty: the standard plug-in folder
    std::string filters;          // empty: the folder "filters" beside the plug-in folder
    double seconds = -1;          // below 0: until a signal (or the window is closed)
    bool useDefaultProfile = true;
    bool help = false;
    bool version = false;
};

// Exit codes of the host, for scripts.
enum EHostExit : int {
    HOST_OK = 0,               // the scheme ran and stopped, and its default profile was written
    HOST_FAILURE = 1,          // an unexpected failure
    HOST_USAGE = 2,            // a bad command line
    HOST_NO_PLUGINS = 3,       // the plug-in folder (or the filter folder given) does not exist
    HOST_NO_SCHEME = 4,        // the scheme did not open
    HOST_PROFILE_NOT_SAVED = 5,// the scheme ran and stopped, but its default profile could not be written
    HOST_NO_DISPLAY = 6,       // window mode without a display
};

// False with a message for a bad command line. args excludes the program name.
bool ParseHostOptions(const std::vector<std::string>& args, SHostOptions& options, std::string& error);
std::string HostUsage();

// The next wait of the run's stop timer when seconds are left: whole milliseconds, rounded up (at least 1
// while any time is left, 0 when none is), and at most a day, so that any run length fits the timer.
int StopTimerStep(double secondsLeft);
