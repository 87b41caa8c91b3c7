#pragma once
#include <memory>

class QWidget;

namespace platform {

// For a program whose window holds work not yet saved: SIGINT, SIGTERM and SIGHUP (the terminal closed) close
// the window as its title bar does, so that the window asks about the work first and the program ends when it
// closes. A second SIGINT or SIGTERM while the first is served (a question nobody answers) ends the program at
// once; a closed terminal's repeated SIGHUP does not, nor does the SIGTERM of a session closing after a hang-up.
// SIGPIPE and SIGXFSZ are ignored meanwhile (the write that met them fails instead). One at a time in a process;
// the signals' former handling comes back when this ends.
class CCloseOnSignals {
public:
    explicit CCloseOnSignals(QWidget* window);
    ~CCloseOnSignals();
    CCloseOnSignals(const CCloseOnSignals&) = delete;
    CCloseOnSignals& operator=(const CCloseOnSignals&) = delete;

private:
    struct SState;
    std::unique_ptr<SState> m_state;
};

}  // namespace platform
