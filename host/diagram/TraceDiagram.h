#pragma once
// The diagram side's stand-in: one complex trace formed from the vector analyser's chunks (S11 = B1/A1 or
// S21 = B2/A1 of a forward sweep), run through the trace filters named in the node, portion by portion as
// the chunks come. It writes the trace before the filters and after them as text traces. In a window it
// offers the filters' property pages, the trace's menu and the pages' toolbars in a "Свойства" dock.
//
// Settings (attributes of the scheme node's parameters):
//   measurement     "S11" (default) or "S21"
//   file            the filtered trace; default "[traces]/<module name>.csv"
//   file_raw        the trace before the filters; default "[traces]/<module name>_raw.csv"
//   position_scale  factor that turns the positions into hertz (1e6 for MHz); default 1
// The filter and page libraries come from the program's filter folder (the host's --filters, else the folder
// "filters" beside the plug-in folder); a scheme names filters, never a folder to load code from, so an
// attribute "filters" is ignored with a note.
// Child elements <filter name="GATING" .../> name the filters in their order, with their settings as the
// filter writes them; the profile keeps the same elements.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <BasePlugin.h>
#include <PlotworkLibrary.h>
#include <PropPage.h>
#include <Trace.h>

#include "TraceAssembler.h"
#include "TraceFile.h"

class IToolWindow;
class QObject;

class TTraceDiagram : public CExBasePlugin {
public:
    // A diagram's filters (and the filter elements read from its settings) are at most this many.
    static constexpr std::size_t kMaxFilters = 256;

    TTraceDiagram();
    ~TTraceDiagram() override;

    int Register(pugi::xml_node parameters) override;
    int Initialize(IEnvironmentInterface* environment, pugi::xml_node parameters) override;
    int Process() override;
    int Serialize(pugi::xml_node element, const char* name) override;
    int Deserialize(pugi::xml_node element, const char* name) override;
    int Finalize() override;

    // For the properties view and tests. Page and filter calls are made under Lock().
    std::recursive_mutex& Lock() { return m_lock; }
    CTrace& Trace() { return m_trace; }
    const std::vector<CPropPageBase*>& Pages() const { return m_pages; }
    // Runs the filters again on the last sweep when one of them asked; true when a trace was written.
    bool ServeReprocess();
    int SweepsWritten() const;
    std::string FilePath() const { return m_path; }
    std::string RawFilePath() const { return m_rawPath; }

private:
    void Take(const CBasePacket* packet);
    void TakeFiltered(int total, int first, int count, double* x, double* y, double* z);
    void WriteTrace(const std::string& path, const std::vector<double>& x, const std::vector<double>& y,
                    const std::vector<double>& z);
    void Note(const std::string& line);
    // The first kMaxFilters filter elements under parent; a line notes that more were left unread.
    std::vector<pugi::xml_node> FilterElements(pugi::xml_node parent);
    // A filter asked for its trace to be processed again (from a page, a script or its own processing):
    // served soon in the GUI thread's event loop, so a stopped sweep follows the change as well.
    void PostReprocess();
    // A sweep went through the filters, which may have changed themselves (the gate's 0 Hz layout): the pages
    // are refreshed soon in the GUI thread, each one that holds no unapplied edit.
    void PostPagesRefresh();

    std::recursive_mutex m_lock;
    CInLinkPoint* m_data = nullptr;
    IEnvironmentInterface* m_environment = nullptr;
    CPlotworkLibraries m_libraries;
    CTrace m_trace;
    std::vector<CPropPageBase*> m_pages;
    std::vector<CPlotworkLibrary*> m_pageLibraries;
    IToolWindow* m_dock = nullptr;
    std::string m_measurement = "S11";
    std::string m_path, m_rawPath;
    double m_positionScale = 1.0;
    int m_refused = 0;
    int m_written = 0;
    // What the last write of each file came to: a line is logged when it changes, not for every sweep of a run.
    std::map<std::string, std::string> m_outcomes;
    // Lives in the thread that initialised the module; the posted serve dies with it.
    std::unique_ptr<QObject> m_poster;
    std::atomic<bool> m_servePosted{false};
    std::atomic<bool> m_pagesPosted{false};
    // A sweep put together from portions; complete when every point arrived.
    struct SCollector {
        std::vector<double> x, y, z;
        std::vector<char> have;
        int filled = 0;
        // True when this portion completed the sweep (then x, y, z hold it and the next portion starts anew).
        bool Add(int total, int first, int count, const double* px, const double* py, const double* pz);
    };
    SCollector m_raw, m_out;
};
