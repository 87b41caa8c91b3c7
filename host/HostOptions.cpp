/*
 * Turns the host's command-line words into SHostOptions, stopping at the first bad word with a
 * message, and supplies the usage text and the stop timer's wait. ParseHostOptions resets the
 * options, walks the words once and reads an option's value from the word after it. Any word not
 * starting with '-' is taken as the scheme. StopTimerStep turns the seconds left into a bounded
 * wait in milliseconds.
 */
#include "HostOptions.h"

#include <charconv>
#include <algorithm>
#include <cmath>

namespace {

// The whole text must be a finite number, 0 or more: "1.5" gives 1.5, while "1.5s", "", "-1",
// "inf" and "nan" fail and leave seconds unchanged.
bool ParseSeconds(const std::string& text, double& seconds)
{
    double v = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || ptr != end || !std::isfinite(v) || v < 0) return false;
    seconds = v;
    return true;
}

}  // namespace

bool ParseHostOptions(const std::vector<std::string>& args, SHostOptions& options, std::string& error)
{
    // Starts from the defaults, so nothing from an earlier call stays; a repeated option simply
    // overwrites, so "--headless --window" ends in Window mode.
    options = SHostOptions();
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next word whatever it is and advances i past it, so the loop does not read it
        // again. "--plugins --headless" makes "--headless" the folder, and "--seconds" as the last
        // word fails with "--seconds needs a value".
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        if (a == "--help" || a == "-h") {
            options.help = true;
        } else if (a == "--version") {
            options.version = true;
        } else if (a == "--headless") {
            options.mode = SHostOptions::Headless;
        } else if (a == "--window") {
            options.mode = SHostOptions::Window;
        } else if (a == "--no-default-profile") {
            options.useDefaultProfile = false;
        } else if (a == "--plugins") {
            if (!value(options.plugins)) return false;
            if (options.plugins.empty()) {
                error = "--plugins needs a folder";
                return false;
            }
        } else if (a == "--filters") {
            if (!value(options.filters)) return false;
            if (options.filters.empty()) {
                error = "--filters needs a folder";
                return false;
            }
        } else if (a == "--seconds") {
            std::string text;
            if (!value(text)) return false;
            if (!ParseSeconds(text, options.seconds)) {
                error = "--seconds needs a number of seconds, 0 or more: \"" + text + "\"";
                return false;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            error = "unknown option \"" + a + "\"";
            return false;
        } else if (!options.scheme.empty()) {
            error = "only one scheme can be given (\"" + options.scheme + "\" and \"" + a + "\")";
            return false;
        } else {
            options.scheme = a;
        }
    }
    // Help and version are the only requests that need no scheme.
    if (options.scheme.empty() && !options.help && !options.version) {
        error = "no scheme given";
        return false;
    }
    return true;
}

int StopTimerStep(double secondsLeft)
{
    constexpr double kDayMs = 24.0 * 3600 * 1000;
    // The negated test also sends NaN, 0 and negative values to 0.
    if (!(secondsLeft > 0)) return 0;
    // 0.0004 s gives ceil(0.4) = 1 ms. 100000 s would give 100,000,000 ms, which is capped at one
    // day (86,400,000 ms), so the cast to int cannot overflow.
    return static_cast<int>(std::min(std::ceil(secondsLeft * 1000.0), kDayMs));
}

std::string HostUsage()
{
    return R"(Usage: SarvenaHost [options] SCHEME

Opens the measurement scheme SCHEME (a file, or a name in the schemes folder), starts it, runs it until the
time is up or SIGINT, SIGTERM or SIGHUP arrives (or the window is closed), then stops it, which writes its
default profile, and closes it. It prints what it does and every line of the event log; a console that is
gone (SIGPIPE) or a file-size limit (SIGXFSZ) does not end it.

Options:
  --headless            no windows: the menus and tool windows that plug-ins create are listed instead
                        (the default when there is no display)
  --window              a main window with the plug-ins' menus and their tool windows as docks
                        (the default when there is a display)
  --plugins DIR         the plug-in folder (default: the standard one)
  --filters DIR         the folder of the trace filter and page libraries (default: "filters" beside the
                        plug-in folder); a scheme cannot name one
  --seconds N           stop after N seconds (a decimal number; default: run until a signal)
  --no-default-profile  start the modules from the scheme file, not from the default profile
                        (the default profile is still written at the stop)
  --version             print the version
  -h, --help            print this text

Exit codes:
  0  the scheme ran and stopped, and its default profile was written
  1  an unexpected failure
  2  a bad command line
  3  the plug-in folder (or the filter folder given) does not exist
  4  the scheme did not open
  5  the scheme ran and stopped, but its default profile could not be written
  6  --window without a display
  129, 130, 143  SIGHUP, SIGINT or SIGTERM during the start-up, or a second SIGINT or SIGTERM (a repeated
                 SIGHUP is ignored), ended the program at once (its last line says whether the default
                 profile had been saved)
)";
}
