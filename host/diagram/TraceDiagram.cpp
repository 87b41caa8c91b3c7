/*
 * Turns the analyser's packets into one complex trace, runs it through loaded filters and writes
 * the trace before and after filtering. Process takes each packet under m_lock, and Take checks it
 * and forms B/A1 for each point. The raw sweep is collected and written, then the portion is
 * handed to the trace's filters. TakeFiltered collects what comes back, writes it when whole and
 * frees the arrays. Reprocess requests from filters are posted to the Qt event loop through
 * m_poster, and ServeReprocess runs the filters again on the last sweep. Initialize creates
 * filters and pages in the order of the settings, and Finalize destroys each with the library that
 * made it.
 */
#include "TraceDiagram.h"

#include <QCoreApplication>
#include <QObject>

#include <Catalogue.h>
#include <Environment.h>
#include <FormatArgs.h>
#include <Log.h>
#include <Packets.h>
#include <SvFolders.h>
#include <XmlHelpers.h>

#include <dlfcn.h>

#include <cmath>
#include <complex>
#include <deque>
#include <filesystem>
#include <unordered_map>

#include "DiagramProperties.h"

namespace {

// The filter folder beside the plug-in folder this library was loaded from.
std::string DefaultFilterFolder()
{
    // dladdr on a function of this library yields the library's file. For example,
    // /opt/app/plugins/libdiagram.so gives /opt/app/filters. An empty result is returned when the
    // file can't be found.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&DefaultFilterFolder), &info) || !info.dli_fname) return {};
    const std::filesystem::path lib = std::filesystem::absolute(info.dli_fname);
    return (lib.parent_path().parent_path() / "filters").string();
}

// Only the first ten refused packets are logged; m_refused keeps counting past that.
constexpr int kLoggedRefusals = 10;

}  // namespace

// The sweep starts again whenever total changes or a portion starts at 0. Writing the bound as
// count > total - first keeps first + count from overflowing. A point that arrives twice is
// counted once. Example: total 201 with portions (0,80), (80,80), (160,41) gives filled 80, 160,
// 201, and the last call returns true.
bool TTraceDiagram::SCollector::Add(int total, int first, int count, const double* px, const double* py,
                                    const double* pz)
{
    if (total <= 0 || first < 0 || count <= 0 || count > total - first || !px || !py || !pz) return false;
    if (static_cast<int>(have.size()) != total || first == 0) {
        x.assign(total, 0.0);
        y.assign(total, 0.0);
        z.assign(total, 0.0);
        have.assign(total, 0);
        filled = 0;
    }
    for (int i = 0; i < count; ++i) {
        x[first + i] = px[i];
        y[first + i] = py[i];
        z[first + i] = pz[i];
        if (!have[first + i]) {
            have[first + i] = 1;
            ++filled;
        }
    }
    if (filled < total) return false;
    // Only the marks are cleared here; x, y and z keep the finished sweep for the caller to write.
    have.assign(total, 0);
    filled = 0;
    return true;
}

TTraceDiagram::TTraceDiagram()
{
    m_trace.SetDataLock(&m_lock);
}

TTraceDiagram::~TTraceDiagram()
{
    Finalize();
}

int TTraceDiagram::Register(pugi::xml_node)
{
    // The "data" input accepts only CDoubleMatrix packets.
    CClassSet classes(CDoubleMatrix::Class());
    m_data = RegisterInLinkPoint("data", classes);
    return 0;
}

void TTraceDiagram::Note(const std::string& line)
{
    LogEvent(std::string(Name()) + ": " + line);
}

int TTraceDiagram::Initialize(IEnvironmentInterface* environment, pugi::xml_node parameters)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_environment = environment;
    m_measurement = GetNodeStringValue(parameters, "@measurement", "S11");
    if (m_measurement != "S11" && m_measurement != "S21") {
        Note(FormatArgs(TrSarvena("измерение \"%0\" не поддерживается, используется S11"), m_measurement.c_str()));
        m_measurement = "S11";
    }
    m_positionScale = GetNodeDoubleValue(parameters, "@position_scale", 1.0);
    if (!std::isfinite(m_positionScale) || m_positionScale <= 0) m_positionScale = 1.0;
    // A path that still starts with '[' after FormatPath becomes empty, and WriteTrace then skips
    // that file.
    auto path = [&](const char* attribute, const std::string& suffix) {
        std::string file = GetNodeStringValue(parameters, attribute, "");
        if (file.empty()) file = GetSVDirMacro(SVD_TRACES) + "/" + Name() + suffix + ".csv";
        std::string p = FormatPath(file);
        return !p.empty() && p[0] == '[' ? std::string() : p;
    };
    m_path = path("@file", "");
    m_rawPath = path("@file_raw", "_raw");

    // Without a Qt application, no handler or poster is set up, so PostReprocess and
    // PostPagesRefresh do nothing. Pending reprocessing is then served only at the end of Process.
    if (QCoreApplication::instance()) {
        m_poster = std::make_unique<QObject>();
        m_trace.SetReprocessHandler([this](CTrace*) { PostReprocess(); });
    }
    m_trace.SetName(Name());
    m_trace.SetAxisText(0, "Частота, Hz");
    m_trace.SetAxisText(1, "Cmplx");
    m_trace.SetMeasurementName(m_measurement);

    // Loading a library runs its code: only the program says where from.
    std::string folder = GetFilterFolder();
    if (folder.empty()) folder = DefaultFilterFolder();
    // The attribute is only noted; it never changes the folder that libraries are loaded from.
    if (parameters.attribute("filters"))
        Note(FormatArgs(TrSarvena("папка библиотек фильтров \"%0\" из схемы не используется: фильтры загружаются только "
                                  "из папки программы \"%1\""),
                        parameters.attribute("filters").value(), folder.c_str()));
    std::vector<std::string> notes;
    m_libraries.Load(folder, &notes);
    for (const std::string& n : notes) Note(n);
    for (pugi::xml_node e : FilterElements(parameters)) {
        const std::string name = e.attribute("name").value();
        CPlotworkLibrary* lib = m_libraries.FindFilter(name);
        CFilter* f = lib ? lib->CreateFilter() : nullptr;
        if (!f) {
            Note(FormatArgs(TrSarvena("фильтр \"%0\" не найден в папке \"%1\""), name.c_str(), folder.c_str()));
            continue;
        }
        // Each filter is destroyed later by the library that created it.
        m_trace.AddFilter(f, [lib](CFilter* filter) { lib->Destroy(filter); });
        // A page comes from the page library of the same name. m_pages and m_pageLibraries are
        // kept index-aligned, so Finalize can pair each page with its library.
        if (CPlotworkLibrary* pageLib = m_libraries.FindPage(name)) {
            if (CPropPageBase* page = pageLib->CreatePage()) {
                m_pages.push_back(page);
                m_pageLibraries.push_back(pageLib);
                if (auto* tp = dynamic_cast<CPropPageTrace*>(page)) tp->SetSelection({&m_trace});
                page->ToolBar(nullptr, nullptr);
                page->Update();
            }
        }
    }
    // The dock is created only with a parent window and at least one page.
    if (environment && environment->GetParent() && !m_pages.empty()) {
        if (environment->CreateToolWindow(&m_dock, environment->GetParent(), "diagram_properties",
                                          TrSarvena("Свойства"), 0, true, "") == 0 &&
            m_dock)
            m_dock->SetContent(CreateDiagramProperties(this));
    }
    return 0;
}

int TTraceDiagram::Finalize()
{
    IToolWindow* dock = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        dock = m_dock;
        m_dock = nullptr;
    }
    if (dock && m_environment) m_environment->DestroyToolWindow(dock);
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // The reprocess handler and the poster go before the filters and pages, so no queued serve
    // reaches destroyed filters.
    m_trace.SetReprocessHandler({});
    m_poster.reset();
    for (std::size_t i = 0; i < m_pages.size(); ++i) m_pageLibraries[i]->Destroy(m_pages[i]);
    m_pages.clear();
    m_pageLibraries.clear();
    m_trace.ClearFilters();
    m_libraries.Clear();
    return 0;
}

int TTraceDiagram::Process()
{
    if (!m_data) return 0;
    // The lock is taken per packet, so GUI-thread page calls can run between packets.
    while (m_data->GetPacketReady()) {
        std::unique_ptr<CBasePacket> p(m_data->GetPacketCopyAndRelease());
        std::lock_guard<std::recursive_mutex> g(m_lock);
        Take(p.get());
    }
    ServeReprocess();
    return 0;
}

void TTraceDiagram::Take(const CBasePacket* packet)
{
    STraceChunk chunk;
    std::string why;
    // Positions, then A1, B1, A2, B2 as real and imaginary parts.
    if (ReadTraceChunk(packet, chunk, why) && (chunk.pointNumbers || chunk.columns.size() < 9))
        why = TrSarvena("ожидались частоты и четыре комплексных отсчёта A1, B1, A2, B2");
    if (!why.empty()) {
        if (++m_refused <= kLoggedRefusals) Note(FormatArgs(TrSarvena("пакет отклонён: %0"), why.c_str()));
        return;
    }
    const int n = chunk.count;
    // The numerator's real part is at column 3 for B1 and column 7 for B2; its imaginary part is
    // the next column.
    const int num = m_measurement == "S21" ? 7 : 3;  // B2 or B1, over A1
    // RunFilters takes these pointers by reference, and TakeFiltered frees with delete[] whatever
    // pointers come back.
    double* x = new double[n];
    double* y = new double[n];
    double* z = new double[n];
    for (int i = 0; i < n; ++i) {
        const std::complex<double> a(chunk.columns[1]->Data()[i], chunk.columns[2]->Data()[i]);
        const std::complex<double> b(chunk.columns[num]->Data()[i], chunk.columns[num + 1]->Data()[i]);
        // A zero A1 gives NaN for that point instead of dividing by zero. Example: A1 = 2 and B1 =
        // 2·s11 give s = s11.
        const std::complex<double> s = std::abs(a) > 0 ? b / a : std::complex<double>(NAN, NAN);
        x[i] = chunk.columns[0]->Data()[i] * m_positionScale;
        y[i] = s.real();
        z[i] = s.imag();
    }
    // Add copies the values, so x, y and z reach the filters unchanged.
    if (m_raw.Add(chunk.total, chunk.offset, n, x, y, z)) WriteTrace(m_rawPath, m_raw.x, m_raw.y, m_raw.z);
    bool reset = false;
    // The filters may change these through their references, and the output collector uses the
    // values they return.
    int total = chunk.total, first = chunk.offset, count = n;
    m_trace.RunFilters(reset, total, first, count, x, y, z);
    TakeFiltered(total, first, count, x, y, z);
}

void TTraceDiagram::TakeFiltered(int total, int first, int count, double* x, double* y, double* z)
{
    // What the filters hand back is ours: written when the sweep is whole, then freed.
    if (count > 0 && m_out.Add(total, first, count, x, y, z)) {
        WriteTrace(m_path, m_out.x, m_out.y, m_out.z);
        PostPagesRefresh();
    }
    delete[] x;
    delete[] y;
    delete[] z;
}

std::vector<pugi::xml_node> TTraceDiagram::FilterElements(pugi::xml_node parent)
{
    std::vector<pugi::xml_node> elements;
    for (pugi::xml_node e : parent.children("filter")) {
        // The check comes before the push, so exactly kMaxFilters elements are kept, and a single
        // note is logged.
        if (elements.size() == kMaxFilters) {
            Note(FormatArgs(TrSarvena("в настройках больше %0 фильтров, остальные не прочитаны"),
                            std::to_string(kMaxFilters).c_str()));
            break;
        }
        elements.push_back(e);
    }
    return elements;
}

void TTraceDiagram::PostReprocess()
{
    // Asked from inside a filter call as well (a filter that changes itself while processing): never
    // served there, and many requests of one moment make one run.
    if (!m_poster || m_servePosted.exchange(true)) return;
    QMetaObject::invokeMethod(
        m_poster.get(),
        [this] {
            m_servePosted = false;
            ServeReprocess();
        },
        Qt::QueuedConnection);
}

void TTraceDiagram::PostPagesRefresh()
{
    // Many completed sweeps before the event loop runs still make a single refresh.
    if (!m_poster || m_pagesPosted.exchange(true)) return;
    QMetaObject::invokeMethod(
        m_poster.get(),
        [this] {
            m_pagesPosted = false;
            std::lock_guard<std::recursive_mutex> g(m_lock);
            // Pages that report HasChanges are skipped.
            for (CPropPageBase* p : m_pages)
                if (!p->HasChanges()) p->DiagramUpdate();
        },
        Qt::QueuedConnection);
}

bool TTraceDiagram::ServeReprocess()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // The result is false when nothing is pending, or when Reprocess produces no portion.
    if (!m_trace.ReprocessPending()) return false;
    bool reset = false;
    int total = 0, first = 0, count = 0;
    double *x = nullptr, *y = nullptr, *z = nullptr;
    if (!m_trace.Reprocess(reset, total, first, count, x, y, z)) return false;
    const int before = m_written;
    TakeFiltered(total, first, count, x, y, z);
    // The result is true only if the filtered file was written, because m_written counts only
    // m_path.
    return m_written > before;
}

void TTraceDiagram::WriteTrace(const std::string& path, const std::vector<double>& x, const std::vector<double>& y,
                               const std::vector<double>& z)
{
    if (path.empty()) return;
    STrace t;
    t.columns = {x, y, z, std::vector<double>(x.size())};
    // The fourth column is the magnitude; for example, re 0.3 and im 0.4 give 0.5.
    for (std::size_t i = 0; i < x.size(); ++i) t.columns[3][i] = std::hypot(y[i], z[i]);
    STraceFormat format;
    format.names = {"frequency_Hz", m_measurement + "_re", m_measurement + "_im", m_measurement + "_mag"};
    std::string error;
    const bool written = WriteTraceFile(path, FormatTraceCsv(t, format), error);
    if (written && path == m_path) ++m_written;
    // The outcome includes the point count, so a change in size is logged as well. Example: three
    // good writes log one line; three failed writes then log one more line; a good write after
    // that logs again.
    std::string& last = m_outcomes[path];
    const std::string outcome = written ? "written " + std::to_string(x.size()) : "failed: " + error;
    if (outcome == last) return;
    last = outcome;
    if (!written)
        Note(FormatArgs(TrSarvena("трасса не записана в файл \"%0\": %1"), path.c_str(), error.c_str()));
    else
        Note(FormatArgs(TrSarvena("трасса записана: %0 точек, файл \"%1\""), std::to_string(x.size()).c_str(),
                        path.c_str()));
}

int TTraceDiagram::SweepsWritten() const
{
    return m_written;
}

int TTraceDiagram::Serialize(pugi::xml_node element, const char*)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    for (CFilter* f : m_trace.Filters()) {
        // Only CDynamicFilter filters are saved, each as an element named by its plugin name.
        auto* d = dynamic_cast<CDynamicFilter*>(f);
        if (!d) continue;
        pugi::xml_node e = element.append_child("filter");
        e.append_attribute("name").set_value(d->GetPluginName().c_str());
        f->Serialize(e, d->GetPluginName().c_str());
    }
    return 0;
}

int TTraceDiagram::Deserialize(pugi::xml_node element, const char*)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // The n-th element of a name goes to the n-th filter of that name: the elements are sorted by name once,
    // and no more are read than a diagram can have filters.
    std::unordered_map<std::string, std::deque<pugi::xml_node>> byName;
    // Each name gets a queue in document order, so the n-th element of a name goes to the n-th
    // filter of that name. Example: elements G1 and G2 for two GATING filters give G1 to the first
    // filter and G2 to the second. A filter without an element of its name keeps its state.
    for (pugi::xml_node e : FilterElements(element)) byName[e.attribute("name").value()].push_back(e);
    for (CFilter* f : m_trace.Filters()) {
        auto* d = dynamic_cast<CDynamicFilter*>(f);
        if (!d) continue;
        auto it = byName.find(d->GetPluginName());
        if (it == byName.end() || it->second.empty()) continue;
        const pugi::xml_node e = it->second.front();
        it->second.pop_front();
        f->Deserialize(e, d->GetPluginName().c_str());
    }
    // Pages are updated after all filters have read their settings.
    for (CPropPageBase* p : m_pages) p->Update();
    return 0;
}
