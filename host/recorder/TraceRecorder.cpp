#include "TraceRecorder.h"

#include <Catalogue.h>
#include <FileUtil.h>
#include <FormatArgs.h>
#include <Log.h>
#include <Packets.h>
#include <SvFolders.h>
#include <XmlHelpers.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <memory>

namespace {

double ReadScale(pugi::xml_node parameters, const char* path, const char* module)
{
    // Read as text: a factor that is no number gets this line, not the general one.
    const std::string text = GetNodeStringValue(parameters, path, "");
    double v = 1.0;
    if (text.empty() || (TextToDouble(text, v) && std::isfinite(v) && v != 0.0)) return v;
    LogEvent(FormatArgs(TrSarvena("%0: неверный множитель %1=\"%2\", используется 1"), module, path + 1, text.c_str()));
    return 1.0;
}

}  // namespace

int TTraceRecorder::Register(pugi::xml_node)
{
    CClassSet classes(CDoubleMatrix::Class());
    classes.Add(CDoubleVector::Class()).Add(CDoubleVectorPart::Class());
    m_data = RegisterInLinkPoint("data", classes);
    m_port = RegisterInLinkPoint("port", CClassSet(CDoublePacket::Class()));
    return 0;
}

int TTraceRecorder::Initialize(IEnvironmentInterface*, pugi::xml_node parameters)
{
    // Read before the lock: a bad scale is logged.
    const double positionScale = ReadScale(parameters, "@position_scale", Name());
    const double valueScale = ReadScale(parameters, "@scale", Name());
    std::lock_guard<std::mutex> g(m_lock);
    m_file = GetNodeStringValue(parameters, "@file", "");
    if (m_file.empty()) m_file = GetSVDirMacro(SVD_TRACES) + "/" + Name() + ".csv";
    m_path = FormatPath(m_file);
    // FormatPath leaves a path with an unknown macro as it is (and logs it): never a folder named "[x]".
    if (!m_path.empty() && m_path[0] == '[') m_path.clear();
    // A run killed while it wrote the file left its temporary beside it; this run may never write again.
    if (!m_path.empty()) platform::RemoveStaleTemporaries(m_path);
    m_format = STraceFormat();
    m_format.names = SplitColumnNames(GetNodeStringValue(parameters, "@columns", ""));
    m_format.positionScale = positionScale;
    m_format.valueScale = valueScale;
    m_assembler.Clear();
    m_ports.clear();
    m_written = 0;
    m_refused = 0;
    m_replaced = 0;
    m_lastOutcome.clear();
    m_pending = STraceParts();
    m_stopWriter = false;
    if (!m_writer.joinable()) m_writer = std::thread(&TTraceRecorder::WriterLoop, this);
    return 0;
}

TTraceRecorder::~TTraceRecorder()
{
    StopWriter();
}

void TTraceRecorder::StopWriter()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stopWriter = true;
    }
    m_wake.notify_all();
    // The sweep still waiting is written first: the last sweep of a run is not lost.
    if (m_writer.joinable()) m_writer.join();
}

void TTraceRecorder::WriterLoop()
{
    // A background job: on a busy machine the scheme's own threads come first.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    std::chrono::steady_clock::time_point lastWrite{};
    std::unique_lock<std::mutex> g(m_lock);
    for (;;) {
        m_wake.wait(g, [this] { return !m_pending.Empty() || m_stopWriter; });
        if (m_stopWriter && m_pending.Empty()) break;
        m_writing = true;
        // A person reads the file: more writes than that a second only take processor time from the scheme.
        // Sweeps that come meanwhile replace the waiting one.
        m_wake.wait_until(g, lastWrite + std::chrono::milliseconds(kMinWriteIntervalMs), [this] { return m_stopWriter; });
        STraceParts parts = std::move(m_pending);
        m_pending = STraceParts();
        const STraceFormat format = m_format;
        const std::string path = m_path;
        const std::string file = m_file;
        const auto hook = m_writeHook;
        g.unlock();
        if (hook && !path.empty()) hook(path);
        Write(parts, format, path, file);
        parts = STraceParts();  // its packets go here, not under the lock Process waits for
        FlushLog();
        g.lock();
        lastWrite = std::chrono::steady_clock::now();
        m_writing = false;
        if (m_pending.Empty()) m_idle.notify_all();
    }
    m_writing = false;
    m_idle.notify_all();
}

bool TTraceRecorder::WaitWritten(unsigned timeoutMs) const
{
    std::unique_lock<std::mutex> g(m_lock);
    return m_idle.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return m_pending.Empty() && !m_writing; });
}

void TTraceRecorder::SetWriteHook(std::function<void(const std::string&)> hook)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_writeHook = std::move(hook);
}

int TTraceRecorder::Process()
{
    if (!m_data) return 0;
    // Each matrix comes after its port packet, so the two queues pair up in order.
    while (m_port && m_port->GetPacketReady()) {
        std::unique_ptr<CBasePacket> p(m_port->GetPacketCopyAndRelease());
        auto* v = dynamic_cast<CDoublePacket*>(p.get());
        std::lock_guard<std::mutex> g(m_lock);
        // A number no port can have (NaN, infinite, beyond int) means no port block: the matrix is taken whole.
        const double d = v ? v->Value() : 2.0;
        m_ports.push_back(std::fabs(d) < 1e9 ? static_cast<int>(d) : 2);
    }
    while (m_data->GetPacketReady()) {
        // Ours from here: the assembler keeps it (not a copy of its numbers) until its sweep is written.
        std::shared_ptr<const CBasePacket> p(m_data->GetPacketCopyAndRelease());
        {
            std::lock_guard<std::mutex> g(m_lock);
            int port = -1;
            if (!m_ports.empty()) {
                port = m_ports.front();
                m_ports.pop_front();
            }
            Take(std::move(p), port);
        }
        FlushLog();
    }
    return 0;
}

int TTraceRecorder::Finalize()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_assembler.Assembling())
            Note(FormatArgs(TrSarvena("%0: неполная развёртка отброшена при остановке: пришло %1 из %2 точек"), Name(),
                            std::to_string(m_assembler.Filled()).c_str(),
                            std::to_string(m_assembler.Total()).c_str()));
        if (m_refused > kLoggedRefusals)
            Note(FormatArgs(TrSarvena("%0: всего отклонено пакетов: %1"), Name(), std::to_string(m_refused).c_str()));
        m_assembler.Clear();
    }
    StopWriter();
    FlushLog();
    return 0;
}

void TTraceRecorder::FlushLog()
{
    std::vector<SLine> lines;
    {
        std::lock_guard<std::mutex> g(m_lock);
        lines.swap(m_log);
    }
    for (const SLine& line : lines) LogEvent(line.text, line.kind);
}

void TTraceRecorder::NoteOutcome(std::string outcome, std::string line)
{
    const bool news = outcome != m_lastOutcome;
    if (news) m_lastOutcome = std::move(outcome);
    Note(std::move(line), news ? kLogEventNormal : kLogEventData);
}

void TTraceRecorder::Take(std::shared_ptr<const CBasePacket> packet, int port)
{
    std::string why, dropped;
    const CTraceAssembler::EResult r = port < 0 ? m_assembler.Add(std::move(packet), why, dropped)
                                                : m_assembler.AddOfPort(std::move(packet), port, why, dropped);
    if (!dropped.empty()) Note(std::string(Name()) + ": " + dropped);
    if (r == CTraceAssembler::Refused) Refuse(why);
    if (r == CTraceAssembler::Complete) {
        // Handed to the writer as its pieces; a sweep that still waits for it is replaced by this newer one.
        if (!m_pending.Empty()) ++m_replaced;
        m_pending = m_assembler.Take();
        // A writer that is busy, or waits out the interval between writes, takes it without being woken:
        // waking it for every sweep costs the scheme's thread a system call each time.
        if (!m_writing) m_wake.notify_one();
    }
}

void TTraceRecorder::Write(const STraceParts& parts, const STraceFormat& format, const std::string& path,
                           const std::string& file)
{
    const std::string points = std::to_string(parts.total);
    std::string error;
    const bool written = !path.empty() && WriteTraceFile(path, FormatTraceCsv(parts.Compose(), format), error);
    std::lock_guard<std::mutex> g(m_lock);
    if (path.empty()) {
        NoteOutcome("folder", FormatArgs(TrSarvena("%0: трасса (%1 точек) не записана: неизвестная папка в пути \"%2\""),
                                         Name(), points.c_str(), file.c_str()));
        return;
    }
    if (!written) {
        NoteOutcome("failed: " + error, FormatArgs(TrSarvena("%0: трасса (%1 точек) не записана в файл \"%2\": %3"),
                                                  Name(), points.c_str(), path.c_str(), error.c_str()));
        return;
    }
    ++m_written;
    NoteOutcome("written: " + path, FormatArgs(TrSarvena("%0: трасса записана: %1 точек, файл \"%2\""), Name(),
                                              points.c_str(), path.c_str()));
}

void TTraceRecorder::Refuse(const std::string& why)
{
    ++m_refused;
    if (m_refused > kLoggedRefusals) return;
    std::string line = FormatArgs(TrSarvena("%0: пакет отклонён: %1"), Name(), why.c_str());
    if (m_refused == kLoggedRefusals) line += TrSarvena(" (дальнейшие отказы только считаются)");
    Note(std::move(line));
}

std::string TTraceRecorder::FilePath() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_path;
}

int TTraceRecorder::SweepsWritten() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_written;
}

int TTraceRecorder::SweepsReplaced() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_replaced;
}

int TTraceRecorder::PacketsRefused() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_refused;
}
