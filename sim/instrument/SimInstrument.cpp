/*
 * Simulates the vector analyser's answers to device commands. SSimConfig::FromXml reads the model,
 * device under test, error terms, fault rule, parameter table and levels from attributes.
 * CSimInstrument::Handle records each request, applies a matching fault rule and builds the
 * answer: AnswerParameter keeps the sweep state (frequencies, points, path, powers), and AnswerRun
 * turns that state into a measurement body. The S-parameters of the connected standards, or of the
 * device under test, pass through the error model to the receivers or scalars and are encoded per
 * point. Parameter sets must come before MI_RUN, because a run reads the state they leave.
 */
#include "SimInstrument.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <DevCommand.h>
#include <DeviceIDs.h>
#include <Log.h>
#include <SvFolders.h>
#include <Touchstone.h>
#include <XmlHelpers.h>

namespace sim {

namespace {

constexpr double kPi = 3.14159265358979323846;

bool ParseComplex(const std::string& text, cplx& out)
{
    // "re" or "re,im", locale-independent.
    const char* b = text.data();
    const char* e = b + text.size();
    while (b < e && *b == ' ') ++b;
    // Only spaces are skipped, and from_chars rejects a leading '+'. For example, " 0.5 , -0.1"
    // gives (0.5, −0.1), "0.5" gives (0.5, 0) and "0.5x" fails, leaving out untouched.
    double re = 0, im = 0;
    auto r = std::from_chars(b, e, re);
    if (r.ec != std::errc()) return false;
    const char* p = r.ptr;
    while (p < e && *p == ' ') ++p;
    if (p < e) {
        if (*p != ',') return false;
        ++p;
        while (p < e && *p == ' ') ++p;
        auto r2 = std::from_chars(p, e, im);
        if (r2.ec != std::errc()) return false;
        p = r2.ptr;
        while (p < e && *p == ' ') ++p;
        if (p != e) return false;
    }
    out = {re, im};
    return true;
}

// An empty name gives −1, so a rule without a filter matches every request.
int CodeOf(const std::string& text, bool parameter)
{
    if (text.empty()) return -1;
    return parameter ? GetParameterID(text) : GetCommandID(text);
}

// An unknown name returns false and leaves kind untouched.
bool FaultKindOf(const std::string& name, EFaultKind& kind)
{
    static const struct {
        const char* name;
        EFaultKind kind;
    } kinds[] = {{"status", fkStatus},           {"trailer", fkTrailer},
                 {"short", fkShortBody},         {"empty", fkEmptyBody},
                 {"silence", fkSilence},         {"unsolicited", fkUnsolicitedBefore},
                 {"unsolicited_after", fkUnsolicitedAfter}, {"huge_exponent", fkHugeExponent},
                 {"command", fkCommand}};
    for (const auto& k : kinds)
        if (name == k.name) {
            kind = k.kind;
            return true;
        }
    return false;
}

// Copies in native byte order; the caller makes sure four bytes fit at the position.
void PutU32(std::vector<std::uint8_t>& body, std::size_t at, std::uint32_t v)
{
    std::memcpy(body.data() + at, &v, 4);
}

// The value is narrowed to float and its raw bits are returned.
std::uint32_t FloatBits(double v)
{
    float f = static_cast<float>(v);
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Device under test and error model

void SDeviceUnderTest::SParameters(double f, cplx s[4]) const
{
    // s is ordered S11, S21, S12, S22. Any kind not named below falls through to the filter.
    s[0] = s[1] = s[2] = s[3] = 0;
    if (kind == "thru") {
        s[1] = s[2] = 1;
    } else if (kind == "open") {
        s[0] = s[3] = 1;
    } else if (kind == "short") {
        s[0] = s[3] = -1;
    } else if (kind == "load") {
        // all zero
    } else if (kind == "attenuator") {
        // For example, a loss of 6 dB gives 10^(−0.3) ≈ 0.501 in both directions.
        s[1] = s[2] = std::pow(10.0, -lossDb / 20.0);
    } else if (kind == "reflections") {
        s[0] = ReflectionsS11(reflections, f);
    } else if (kind == "file") {
        // Each row is the frequency followed by the real and imaginary parts of the four
        // S-parameters.
        if (table.empty()) return;
        auto at = [&](std::size_t row, int k) {
            const auto& r = table[row];
            return cplx(r[1 + 2 * k], r[2 + 2 * k]);
        };
        // hi becomes the first row at or above f. Outside the table the nearest end row is held.
        std::size_t hi = 0;
        while (hi < table.size() && table[hi][0] < f) ++hi;
        if (hi == 0 || hi == table.size()) {
            const std::size_t row = hi == 0 ? 0 : table.size() - 1;
            for (int k = 0; k < 4; ++k) s[k] = at(row, k);
            return;
        }
        const double f1 = table[hi - 1][0], f2 = table[hi][0];
        // For example, rows at 1 and 2 GHz and f = 1.25 GHz give w = 0.25, so s = 0.75·row1 +
        // 0.25·row2. Equal frequencies give w = 0, which keeps the lower row.
        const double w = f2 > f1 ? (f - f1) / (f2 - f1) : 0.0;
        for (int k = 0; k < 4; ++k) s[k] = at(hi - 1, k) * (1 - w) + at(hi, k) * w;
    } else {  // "filter": a series resonator between the ports
        // At f = f0, x is 0, so S21 = 1 and S11 = 0. With f = 2·f0 and q = 10, x is 15 and |S21| =
        // 1/√226 ≈ 0.066. A non-positive f or f0 gives a huge x, so S11 ≈ 1.
        const double x = f > 0 && f0 > 0 ? q * (f / f0 - f0 / f) : 1e9;
        const cplx d(1, x);
        s[1] = s[2] = 1.0 / d;
        s[0] = s[3] = cplx(0, x) / d;
    }
}

bool SDeviceUnderTest::Load(std::string* error)
{
    table.clear();
    SVCore::CDoubleTable t;
    SVCore::STouchstoneInfo info;
    std::string message;
    if (SVCore::LoadTouchstone(FormatPath(file), t, &info, nullptr, &message) != SVCore::TS_OK) {
        if (error) *error = "dut_file: " + message;
        return false;
    }
    // Each row has nine values. A file of three to eight columns fills S11 only, and one with
    // fewer columns leaves only the frequency.
    for (std::size_t r = 0; r < t.Rows(); ++r) {
        std::vector<double> row(9, 0.0);
        row[0] = t(r, 0);
        if (t.Cols() >= 9) {
            // S11, S21, S12, S22 as the table holds them
            for (int c = 1; c < 9; ++c) row[c] = t(r, c);
        } else if (t.Cols() >= 3) {
            row[1] = t(r, 1);
            row[2] = t(r, 2);
        }
        table.push_back(std::move(row));
    }
    // The simulated analyser works at 50 ohms: a file's data at another R are renormalised to 50 ohms, or the
    // device would be another one than the file describes.
    double g[2] = {0, 0};
    for (std::size_t p = 0; p < 2 && p < info.portReferences.size(); ++p)
        if (info.portReferences[p] > 0) g[p] = (50 - info.portReferences[p]) / (50 + info.portReferences[p]);
    // For example, a reference of 75 Ω gives g = (50 − 75)/(50 + 75) = −0.2, while a missing or
    // non-positive reference gives 0, which leaves the data as they are.
    if (t.Cols() < 9) g[1] = 0;  // a one-port file: S11 alone, port 2 left as it was
    for (auto& row : table)
        SVCore::RenormaliseTwoPortRow(row.data(), g[0], g[1]);
    // Rows are sorted by frequency because the interpolation in SParameters assumes ascending
    // rows.
    std::sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; });
    return true;
}

// With ed = es = el = 0 and er = et = 1, the measured values equal the actual ones.
void SErrorModel::Measure(const cplx s[4], cplx& s11m, cplx& s21m, cplx& s12m, cplx& s22m) const
{
    const cplx s11 = s[0], s21 = s[1], s12 = s[2], s22 = s[3];
    // The input reflection at each port includes the other port loaded by el.
    const cplx gammaIn1 = s11 + s21 * s12 * el / (1.0 - s22 * el);
    const cplx gammaIn2 = s22 + s12 * s21 * el / (1.0 - s11 * el);
    s11m = ed + er * gammaIn1 / (1.0 - es * gammaIn1);
    s22m = ed + er * gammaIn2 / (1.0 - es * gammaIn2);
    // S21m and S12m have separate denominators built from the same terms with the ports swapped.
    const cplx d = (1.0 - es * s11) * (1.0 - el * s22) - es * el * s21 * s12;
    const cplx d2 = (1.0 - es * s22) * (1.0 - el * s11) - es * el * s21 * s12;
    s21m = et * s21 / d;
    s12m = et * s12 / d2;
}

// ---------------------------------------------------------------------------------------------------------
// Configuration

bool SSimConfig::FromXml(pugi::xml_node node, SSimConfig& c, std::string* error)
{
    // Attributes that are missing keep the values c already holds, so callers pre-fill the
    // defaults. The first bad attribute stops the read and leaves c partly written.
    auto fail = [&](const std::string& what) {
        if (error) *error = what;
        return false;
    };
    const std::string model = GetNodeStringValue(node, "@mode", "VX3");
    if (model == "VX3")
        c.model = smVX3;
    else if (model == "VX7")
        c.model = smVX7;
    else if (model == "SQ5")
        c.model = smSQ5;
    else
        return fail("mode: " + model);
    // Range-checked before the cast: a huge number has no integer value (1e15 Hz is far beyond any model).
    const double fmin = GetNodeDoubleValue(node, "@fmin", double(c.fmin));
    const double fmax = GetNodeDoubleValue(node, "@fmax", double(c.fmax));
    // A NaN fails both comparisons as well.
    if (!(fmin >= 0 && fmin <= 1e15)) return fail("fmin out of range");
    if (!(fmax >= 0 && fmax <= 1e15)) return fail("fmax out of range");
    c.fmin = static_cast<std::int64_t>(fmin);
    c.fmax = static_cast<std::int64_t>(fmax);
    if (c.fmax < c.fmin) return fail("fmax below fmin");
    c.maxPointsRequest = static_cast<std::uint32_t>(GetNodeIntValue(node, "@max_points_request", int(c.maxPointsRequest)));
    c.maxPointsSweep = static_cast<std::uint32_t>(GetNodeIntValue(node, "@max_points_sweep", int(c.maxPointsSweep)));
    c.intermediateFrequency = GetNodeDoubleValue(node, "@if", c.intermediateFrequency);
    // Defaults to true only for the VX7 model.
    c.lna = GetNodeBoolValue(node, "@lna", c.model == smVX7);
    c.powerList = GetNodeBoolValue(node, "@power_list", c.powerList);
    c.refuseProbe = GetNodeBoolValue(node, "@refuse_probe", false);
    const std::string refuse = GetNodeStringValue(node, "@refuse_mode", "no");
    // Any text other than "first" or "all" gives 0, which AnswerParameter treats as never refusing
    // P_MODE.
    c.refuseMode = refuse == "first" ? 1 : refuse == "all" ? 2 : 0;
    c.runElementSize = GetNodeIntValue(node, "@element_size", c.runElementSize);
    if (c.runElementSize < 1 || c.runElementSize > 8) return fail("element_size");
    c.noiseElementSize = GetNodeIntValue(node, "@noise_element_size", c.noiseElementSize);
    c.timePerPoint = GetNodeDoubleValue(node, "@time_per_point", 0.0);
    if (!(c.timePerPoint >= 0)) return fail("time_per_point");
    // An empty or missing attribute keeps the current value and counts as valid.
    auto complexAttr = [&](const char* path, cplx& v) {
        const std::string t = GetNodeStringValue(node, path, "");
        return t.empty() || ParseComplex(t, v);
    };
    if (!complexAttr("@if_amp_gain", c.ifAmplifierGain)) return fail("if_amp_gain");
    c.dut.kind = GetNodeStringValue(node, "@dut", c.dut.kind);
    c.dut.file = GetNodeStringValue(node, "@dut_file", "");
    c.dut.f0 = GetNodeDoubleValue(node, "@dut_f0", c.dut.f0);
    c.dut.q = GetNodeDoubleValue(node, "@dut_q", c.dut.q);
    c.dut.lossDb = GetNodeDoubleValue(node, "@dut_loss", c.dut.lossDb);
    c.dut.noiseFigureDb = GetNodeDoubleValue(node, "@dut_nf", c.dut.noiseFigureDb);
    // Setting dut_file forces the kind "file", whatever @dut says.
    if (!c.dut.file.empty() && c.dut.kind != "file") c.dut.kind = "file";
    if (c.dut.kind == "file" && !c.dut.Load(error)) return false;
    if (c.dut.kind == "reflections" &&
        !ParseReflections(GetNodeStringValue(node, "@dut_reflections", ""), c.dut.reflections, error))
        return false;
    if (!complexAttr("@err_ed", c.errors.ed) || !complexAttr("@err_es", c.errors.es) ||
        !complexAttr("@err_er", c.errors.er) || !complexAttr("@err_et", c.errors.et) ||
        !complexAttr("@err_el", c.errors.el))
        return fail("error terms: re,im expected");
    // Port 2 starts as a copy of port 1's terms. port2Errors is set only when at least one err2
    // attribute is present, and Receivers uses the separate model only then.
    c.errorsPort2 = c.errors;
    for (const char* a : {"@err2_ed", "@err2_es", "@err2_er", "@err2_et", "@err2_el"})
        if (!GetNodeStringValue(node, a, "").empty()) c.port2Errors = true;
    if (!complexAttr("@err2_ed", c.errorsPort2.ed) || !complexAttr("@err2_es", c.errorsPort2.es) ||
        !complexAttr("@err2_er", c.errorsPort2.er) || !complexAttr("@err2_et", c.errorsPort2.et) ||
        !complexAttr("@err2_el", c.errorsPort2.el))
        return fail("error terms of port 2: re,im expected");
    c.kit = GetNodeStringValue(node, "@kit", "");
    const std::string fault = GetNodeStringValue(node, "@fault", "");
    // Only one rule comes from the attributes. A negative fault_after is clamped to 0, and
    // fault_count defaults to 1.
    if (!fault.empty()) {
        SFaultRule r;
        if (!FaultKindOf(fault, r.kind)) return fail("fault: " + fault);
        const std::string cmd = GetNodeStringValue(node, "@fault_command", "");
        const std::string prm = GetNodeStringValue(node, "@fault_parameter", "");
        r.command = CodeOf(cmd, false);
        if (!cmd.empty() && r.command < 0) return fail("fault_command: " + cmd);
        r.parameter = CodeOf(prm, true);
        if (!prm.empty() && r.parameter < 0) return fail("fault_parameter: " + prm);
        r.after = static_cast<unsigned>(std::max(0, GetNodeIntValue(node, "@fault_after", 0)));
        r.count = GetNodeIntValue(node, "@fault_count", 1);
        r.status = GetNodeIntValue(node, "@fault_status", 0);
        c.faults.push_back(r);
    }
    if (!CSimParameterTable::FromXml(node, c.parameters, error)) return false;
    {
        // Read through the complex parser as "port 1,port 2": the real part holds port 1's dB and
        // the imaginary part holds port 2's.
        cplx flat(c.flatness[0], c.flatness[1]);
        if (!complexAttr("@flatness", flat)) return fail("flatness: dB of port 1,port 2 expected");
        c.flatness[0] = flat.real();
        c.flatness[1] = flat.imag();
        c.absoluteReceivers = GetNodeBoolValue(node, "@absolute_levels", c.absoluteReceivers);
        const std::string gains = GetNodeStringValue(node, "@receiver_gain", "");
        if (!gains.empty()) {
            double g[4];
            if (std::sscanf(gains.c_str(), "%lf,%lf,%lf,%lf", &g[0], &g[1], &g[2], &g[3]) != 4)
                return fail("receiver_gain: four dB values expected");
            for (int k = 0; k < 4; ++k) c.receiverGainDb[k] = g[k];
        }
    }
    c.impedance = GetNodeDoubleValue(node, "@impedance", c.impedance);
    if (!(c.impedance > 0) || !std::isfinite(c.impedance)) return fail("impedance");
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// The instrument

CSimInstrument::CSimInstrument(SSimConfig config)
    : m_config(std::move(config)), m_connection(std::make_unique<CSimConnection>())
{
    // One hit counter per rule, counted by MatchFault.
    m_faultHits.assign(m_config.faults.size(), 0);
    std::string error;
    // A kit that fails to load is only logged; later connection texts naming standards then fail
    // with "no kit".
    if (!m_config.kit.empty() && !m_connection->LoadKit(m_config.kit, &error)) LogEvent(error);
    std::vector<SSimParameter> table = m_config.parameters;
    // The configured impedance is answered as parameter 102 unless the configured table already
    // has that id.
    if (std::none_of(table.begin(), table.end(), [](const SSimParameter& p) { return p.id == 102; })) {
        SSimParameter z;
        z.id = 102;
        z.values = {m_config.impedance};
        table.push_back(z);
    }
    // The VX7 model also gets the sync output table as parameter 8, unless the table already has
    // it.
    if (m_config.model == smVX7 &&
        std::none_of(table.begin(), table.end(), [](const SSimParameter& p) { return p.id == 8; }))
        table.push_back(CSimParameterTable::SyncOutputTable());
    m_table.Set(std::move(table));
}

bool CSimInstrument::Connect(const std::string& text, std::string* error)
{
    return m_connection->Connect(text, error);
}

CSimInstrument::~CSimInstrument() = default;

// Gives the command name, or its code when the name is empty, followed by details. A parameter
// gets its id and values, and a run gets its run word. For example, values 1 and 2.5 print as "[1
// 2.5]", since to_chars without a precision gives the shortest fixed form.
std::string CSimInstrument::Describe(const CDevCommand& cmd)
{
    std::string s = GetCommandName(cmd.Command());
    if (s.empty()) s = std::to_string(cmd.Command());
    if (auto* prm = dynamic_cast<const CDevParameter*>(&cmd)) {
        s += ' ';
        s += std::to_string(prm->ParameterID());
        s += " [";
        for (int i = 0; i < prm->ValuesCount(); ++i) {
            if (i) s += ' ';
            char buf[32];
            auto r = std::to_chars(buf, buf + sizeof buf, prm->Value(i), std::chars_format::fixed);
            s.append(buf, r.ptr);
        }
        s += ']';
        if (cmd.Head()->FlagA) s += " flagA=" + std::to_string(cmd.Head()->FlagA);
    } else if (cmd.Command() == MI_RUN) {
        s += " #" + std::to_string(cmd.Head()->RunWord);
    }
    if (cmd.Status() != 0) s += " status=" + std::to_string(cmd.Status());
    return s;
}

// Built for the unsolicited faults, and placed before or after the answer.
std::unique_ptr<CDevCommand> CSimInstrument::MakeDeviceMessage()
{
    auto msg = std::make_unique<CDevCommand>(MI_STATE, 0, 0, 0, 0, 0);
    msg->Head()->Word10 = 200;
    return msg;
}

const SFaultRule* CSimInstrument::MatchFault(const CDevCommand& request)
{
    const auto* prm = dynamic_cast<const CDevParameter*>(&request);
    const int id = prm ? prm->ParameterID() : -1;
    for (std::size_t i = 0; i < m_config.faults.size(); ++i) {
        const SFaultRule& r = m_config.faults[i];
        if (r.command >= 0 && r.command != request.Command()) continue;
        if (r.parameter >= 0 && r.parameter != id) continue;
        // The counter grows for every request that passes the command and parameter filters, even
        // when the fault does not fire.
        const unsigned n = m_faultHits[i]++;
        if (n < r.after) continue;
        // A rule fires for hits n with after ≤ n < after + count. For example, after 2 and count 1
        // fire on the third matching request only, and a negative count fires on every hit from
        // after on. Rules after the one that fires do not count that request.
        if (r.count >= 0 && n >= r.after + static_cast<unsigned>(r.count)) continue;
        return &r;
    }
    return nullptr;
}

// For example, a time per point of 0.001 and 201 run points give 0.201; only MI_RUN requests are
// delayed.
double CSimInstrument::AnswerDelay(const CDevCommand& request) const
{
    if (request.Command() != MI_RUN || m_config.timePerPoint <= 0) return 0;
    return m_config.timePerPoint * RunPoints();
}

std::vector<std::unique_ptr<CDevCommand>> CSimInstrument::Handle(const CDevCommand& request)
{
    // When the transcript reaches twice the window, only the last window − 1 entries are kept, so
    // after the push it holds exactly the window.
    if (m_transcript.size() >= 2 * kTranscriptWindow)
        m_transcript.erase(m_transcript.begin(), m_transcript.end() - (kTranscriptWindow - 1));
    m_transcript.push_back(Describe(request));
    std::vector<std::unique_ptr<CDevCommand>> out;
    const SFaultRule* fault = MatchFault(request);
    if (fault && fault->kind == fkSilence) {
        // The request is still carried out; only its answer is lost.
        Answer(request);
        return out;
    }
    if (fault && fault->kind == fkUnsolicitedBefore) out.push_back(MakeDeviceMessage());
    // The oversized exponent is produced only for MI_RUN, and only in the noise-figure body.
    std::unique_ptr<CDevCommand> answer = request.Command() == MI_RUN && fault && fault->kind == fkHugeExponent
                                              ? AnswerRun(request, true)
                                              : Answer(request);
    if (fault && answer) {
        switch (fault->kind) {
        case fkStatus: answer->SetStatus(fault->status); break;
        // The last two body bytes are overwritten with the status truncated to 16 bits.
        case fkTrailer:
            if (answer->BodyLength() >= 2) {
                const auto t = static_cast<std::int16_t>(fault->status);
                std::memcpy(answer->Body() + answer->BodyLength() - 2, &t, 2);
            }
            break;
        case fkShortBody: {
            // Half of the data is missing; the trailer is still there.
            const int len = answer->BodyLength();
            std::vector<std::uint8_t> body(answer->Body(), answer->Body() + len);
            // For example, a body of 10 bytes keeps 4 data bytes and moves bytes 8–9 to 4–5, for a
            // length of 6.
            const std::size_t keep = static_cast<std::size_t>(std::max(0, len - 2) / 2);
            if (len >= 2) std::copy(body.end() - 2, body.end(), body.begin() + keep);
            answer->SetBody(body.data(), keep + (len >= 2 ? 2 : 0));
            break;
        }
        case fkEmptyBody: answer->SetBodyLength(0); break;
        // The rule's status value is used as the answer's command code.
        case fkCommand: answer->SetCommand(fault->status); break;
        default: break;
        }
    }
    if (answer) out.push_back(std::move(answer));
    if (fault && fault->kind == fkUnsolicitedAfter) out.push_back(MakeDeviceMessage());
    return out;
}

// A set or get that is not a CDevParameter is echoed like any other command.
std::unique_ptr<CDevCommand> CSimInstrument::Answer(const CDevCommand& request)
{
    switch (request.Command()) {
    case MI_RUN: return AnswerRun(request, false);
    case MI_SET:
    case MI_GET:
        if (auto* prm = dynamic_cast<const CDevParameter*>(&request)) return AnswerParameter(*prm);
        break;
    default: break;
    }
    // MI_RESET and anything else: echoed.
    return std::unique_ptr<CDevCommand>(request.Copy());
}

std::unique_ptr<CDevCommand> CSimInstrument::AnswerParameter(const CDevParameter& request)
{
    const int id = request.ParameterID();
    // An entry in the parameter table answers the request as it stands and bypasses all the state
    // below.
    if (auto kept = m_table.Answer(request)) return kept;
    std::unique_ptr<CDevParameter> a(request.Copy());
    a->SetStatus(0);
    const bool set = request.Command() == MI_SET;
    const int n = request.ValuesCount();
    auto value = [&](int i) { return request.Value(i); };
    switch (id) {
    case P_MODE:
        if (set) {
            const int v = static_cast<int>(value(0));
            // Mode 1 refuses only the first set, and mode 2 refuses every set; a refused set
            // leaves m_mode unchanged.
            const bool refuse = m_config.refuseMode == 2 || (m_config.refuseMode == 1 && !m_modeRefused);
            if (refuse) {
                m_modeRefused = true;
                a->SetStatus(DEV_STATUS_NOT_SUPPORTED);
            } else {
                m_mode = v;
            }
        } else {
            a.reset(new CDevParameter(P_MODE, 1, 2, 0, MI_GET));
            a->SetValue(0, m_mode);
        }
        return a;
    case P_FREQUENCY:
    case P_RRS_FREQUENCY:
        if (!set) break;
        // A P_RRS_FREQUENCY set that matches none of the forms below is echoed without changing
        // the sweep.
        if (request.Status() == DEV_STATUS_REQUEST) {
            // The answer sent back as a request.
            a->SetStatus(m_config.refuseProbe ? DEV_STATUS_UNSUPPORTED : 0);
            return a;
        }
        // These fixed value patterns are answered with the model's limits and
        // DEV_STATUS_CORRECTED, and leave the sweep state alone.
        if (id == P_FREQUENCY && n == 4 && value(1) == 2 && value(2) == 1e11) {
            // The range probe: [fmin, 2, fmax - fmin, fmax].
            a->SetValues(double(m_config.fmin), 2, double(m_config.fmax - m_config.fmin), double(m_config.fmax));
            a->SetStatus(DEV_STATUS_CORRECTED);
            return a;
        }
        // This form is answered with the model's maximum points per request in value 1.
        if (id == P_FREQUENCY && n == 4 && value(1) == 100000) {
            a->SetValues(value(0), m_config.maxPointsRequest, 0, value(0));
            a->SetStatus(DEV_STATUS_CORRECTED);
            return a;
        }
        // The eight-value form, with all four frequencies equal, reports the maximum points per
        // sweep in value 5.
        if (id == P_FREQUENCY && n == 8 && value(2) == 0 && value(5) == 10001 && value(6) == 0) {
            if (value(0) == value(3) && value(0) == value(4) && value(0) == value(7)) {
                a->SetValue(5, m_config.maxPointsSweep);
                a->SetStatus(DEV_STATUS_CORRECTED);
                return a;
            }
        }
        if (id == P_FREQUENCY) {
            m_list = false;
            m_start = value(0);
            // The form is [start, points, step, last]. For example, [1e9, 3, 5e8] without a last
            // value gives last = 1e9 + 2·5e8 = 2e9.
            if (n >= 3) {
                m_points = static_cast<std::uint32_t>(std::max(1.0, value(1)));
                m_step = value(2);
                m_last = n >= 4 ? value(3) : m_start + (m_points - 1) * m_step;
            } else {
                // Fewer than three values set a single frequency, and the earlier point count is
                // kept at no less than 1.
                m_points = std::max<std::uint32_t>(m_points, 1);
                m_step = 0;
                m_last = m_start;
            }
        }
        return a;
    case P_FREQUENCY_LIST2:
        if (set) {
            m_list = true;
            // The count is clipped to the values present: [x, 3, f1, f2] stores two frequencies.
            const int count = static_cast<int>(std::max(0.0, value(1)));
            m_frequencies.clear();
            for (int i = 0; i < count && 2 + i < n; ++i) m_frequencies.push_back(value(2 + i));
            m_points = static_cast<std::uint32_t>(std::max<std::size_t>(1, m_frequencies.size()));
        }
        return a;
    case P_SIGNAL_PATH:
        if (set) m_path = static_cast<int>(value(0));
        return a;
    case P_LNA:
        // Only the answer's status changes; nothing is stored.
        if (!m_config.lna) a->SetStatus(DEV_STATUS_UNSUPPORTED);
        return a;
    case P_IF_AMPLIFIERS:
        if (set) m_ifAmplifiers = n > 0 && value(0) != 0;
        return a;
    case P_IF_CALIBRATION: {
        // IF-amplifier calibration: 16 points of A, B, C, D without the amplifier, then with it.
        a.reset(new CDevParameter(P_IF_CALIBRATION, 256, 4, 2, MI_GET));
        const cplx ref(1, 0), weak(0.01, 0.005);
        const cplx amp = weak * m_config.ifAmplifierGain;
        // Answered the same way for set and get. Point k, receiver c sits at 8k + 2c (real) and 8k
        // + 2c + 1 (imaginary); for example, k = 1, c = 1 gives 10 and 11, and 138 and 139 in the
        // second block.
        for (int k = 0; k < 16; ++k) {
            const cplx block1[4] = {ref, weak, ref, weak};
            const cplx block2[4] = {ref, amp, ref, amp};
            for (int c = 0; c < 4; ++c) {
                a->SetValue(8 * k + 2 * c, block1[c].real());
                a->SetValue(8 * k + 2 * c + 1, block1[c].imag());
                a->SetValue(128 + 8 * k + 2 * c, block2[c].real());
                a->SetValue(128 + 8 * k + 2 * c + 1, block2[c].imag());
            }
        }
        return a;
    }
    case P_POWER_LIST:
        // When the list is disabled the answer is marked unsupported but is still echoed.
        if (!m_config.powerList) a->SetStatus(DEV_STATUS_UNSUPPORTED);
        if (set && request.Head()->FlagA == 4 && n >= 6 && m_config.powerList) {
            // value 3: the port (1, 2; 0 both), value 5: the count, then the powers of the points.
            const int port = static_cast<int>(value(3));
            std::vector<double> list;
            for (int i = 0; i < static_cast<int>(value(5)) && 6 + i < n; ++i) list.push_back(value(6 + i));
            // Port 0 applies the list and the level to both ports.
            for (int p = 0; p < 2; ++p) {
                if (port != 0 && port != p + 1) continue;
                m_powerList[p] = list;
                m_level[p] = value(2);
            }
            m_rfOn = value(0) != 0;
        }
        // A power list (FlagA 4) gives the points of the next run: at a fixed frequency nothing else does.
        if (set && request.Head()->FlagA == 4 && n >= 6 && value(5) >= 1 && m_config.powerList)
            m_points = static_cast<std::uint32_t>(value(5));
        return a;
    case P_RF_OUTPUT:
        // Only a power sweep's forms give the points of the next run in value 5: the unflagged one of eight
        // values and the flagged one of both ports (FlagA 8). In the flagged form without a sweep (FlagA 5,
        // sent before each port's step of a two-port run) value 5 is port 2's switch, not a count.
        if (set && n >= 8 && (request.Head()->FlagA == 0 || request.Head()->FlagA == 8))
            m_points = static_cast<std::uint32_t>(std::max(1.0, value(5)));
        if (set && n >= 1) {
            m_rfOn = value(0) != 0;
            const int m = request.Head()->FlagA;
            // FlagA 1 only switches the output on or off.
            if (m != 1 && n >= 5) {
                // Port 1: value 2 its level value, value 4 its power; port 2 the same from value m on.
                m_level[0] = value(2);
                m_power[0] = value(4);
                // For example, FlagA 5 with ten values takes port 2's level from value 7 and its
                // power from value 9.
                if (m >= 5 && n >= m + 5) {
                    m_level[1] = value(m + 2);
                    m_power[1] = value(m + 4);
                }
                // Fixed powers replace any earlier power list for both ports.
                m_powerList[0].clear();
                m_powerList[1].clear();
            }
        }
        return a;
    // The last frequency is computed from start, points and step, as in the three-value
    // P_FREQUENCY form.
    case P_SPECTRUM_SPAN:
        if (set && n >= 3) {
            m_list = false;
            m_start = value(0);
            m_points = static_cast<std::uint32_t>(std::max(1.0, value(1)));
            m_step = value(2);
            m_last = m_start + (m_points - 1) * m_step;
        }
        return a;
    // Answered as a four-value get, with the configured intermediate frequency in value 2, whether
    // set or get.
    case P_IF:
        a.reset(new CDevParameter(P_IF, 4, 6, 0, MI_GET));
        a->SetValues(0, 0, m_config.intermediateFrequency, 0);
        return a;
    // A get reads two zeros, and a set is echoed.
    case P_IF_GAINS:
        if (!set) {
            a.reset(new CDevParameter(P_IF_GAINS, 2, 4, 2, MI_GET));
            a->SetValues(0, 0);
        }
        return a;
    default: break;
    }
    // Other ids are kept per id: a set stores its values, and a later get returns them with the
    // request's element size, or 4 when it is 0.
    if (set) {
        std::vector<double> v;
        for (int i = 0; i < n; ++i) v.push_back(value(i));
        m_stored[id] = std::move(v);
    } else {
        // A get of an id never set is echoed as it came.
        auto it = m_stored.find(id);
        if (it != m_stored.end()) {
            a.reset(new CDevParameter(id, static_cast<int>(it->second.size()), request.ElementSize() ? request.ElementSize() : 4,
                                      request.ValueKind(), MI_GET));
            for (std::size_t i = 0; i < it->second.size(); ++i) a->SetValue(static_cast<int>(i), it->second[i]);
        }
    }
    return a;
}

double CSimInstrument::FlatnessError(int port, double f) const
{
    if (port != 0 && port != 1) return 0;
    // A sine ripple in dB with a period of 1.3 GHz and port 2 shifted by 0.7 rad; for example, at
    // f = 0 port 0 gives 0.
    return m_config.flatness[port] * std::sin(2 * kPi * f / 1.3e9 + 0.7 * port);
}

double CSimInstrument::OutputLevel(int port, double f, bool whenDriving) const
{
    if ((port != 0 && port != 1) || !m_rfOn) return kNoOutput;
    // In mode 16 only the port chosen by the path puts out power, unless the caller asks about the
    // driving port.
    if (m_mode == 16 && m_path != port + 1 && !whenDriving) return kNoOutput;
    // During a sweep with a power list the point at f puts out its list power.
    if (!m_powerList[port].empty())
        for (std::uint32_t j = 0; j < RunPoints(); ++j)
            if (std::fabs(RunFrequency(j) - f) < 0.5) return PointLevel(port, j);
    // A power list applies only at a run point within 0.5 Hz of f; elsewhere the fixed power less
    // the level value and the ripple is used.
    return m_power[port] - m_level[port] + FlatnessError(port, f);
}

double CSimInstrument::PointLevel(int port, std::uint32_t j) const
{
    const std::vector<double>& list = m_powerList[port];
    const double f = RunFrequency(j);
    if (list.empty()) return m_power[port] - m_level[port] + FlatnessError(port, f);
    // Points beyond the list use its last entry: a list of two at j = 5 gives list[1].
    return (j < list.size() ? list[j] : list.back()) - m_level[port] + FlatnessError(port, f);
}

std::uint32_t CSimInstrument::RunPoints() const
{
    return m_list ? static_cast<std::uint32_t>(std::max<std::size_t>(1, m_frequencies.size())) : m_points;
}

double CSimInstrument::RunFrequency(std::uint32_t j) const
{
    if (m_list) return j < m_frequencies.size() ? m_frequencies[j] : (m_frequencies.empty() ? 0 : m_frequencies.back());
    // The last point returns m_last exactly, rather than start + (n − 1)·step. For example, start
    // 1e9, three points and step 5e8 give 1e9, 1.5e9 and 2e9.
    if (m_points > 1 && j + 1 == m_points) return m_last;
    return m_start + double(j) * m_step;
}

void CSimInstrument::Receivers(double f, bool reverse, cplx out[4]) const
{
    cplx s[4];
    // Connected standards take precedence; the device under test is used only when the connection
    // is "dut".
    if (!m_connection->SParameters(f, s)) m_config.dut.SParameters(f, s);
    cplx s11m, s21m, s12m, s22m;
    m_config.errors.Measure(s, s11m, s21m, s12m, s22m);
    // The outputs of the second call fill S22m and S12m; its transmission results are dropped.
    if (m_config.port2Errors) {
        // Port 2 drives through its own terms: S22m and S12m come from its model, read with the ports
        // turned round.
        const cplx turned[4] = {s[3], s[2], s[1], s[0]};
        cplx unused1, unused2;
        m_config.errorsPort2.Measure(turned, s22m, s12m, unused1, unused2);
    }
    const cplx a(1, 0);
    // The undriven port's reference receiver reads the wave its own port sends back into the device: the
    // reflection of that port's receiver side, which together with the port's directivity, source match and
    // reflection tracking gives the load match the driving direction sees (a real analyser's switch term).
    const SErrorModel& driving = reverse ? m_config.errorsPort2 : m_config.errors;
    const SErrorModel& other = reverse ? m_config.errors : m_config.errorsPort2;
    // For example, identical terms on both ports with el equal to es give x = 0, so the undriven
    // reference receiver reads 0.
    const cplx x = driving.el - other.es;
    const cplx gamma = x / (other.er + other.ed * x);
    // Forward gives [reference 1, S11m, reference 2, S21m], and reverse the mirror of it.
    if (!reverse) {
        out[0] = a;
        out[1] = s11m * a;
        out[2] = gamma * s21m * a;
        out[3] = s21m * a;
    } else {
        out[0] = gamma * s12m * a;
        out[1] = s12m * a;
        out[2] = a;
        out[3] = s22m * a;
    }
}

void CSimInstrument::Scalars(double f, double out[3]) const
{
    cplx s[4];
    // Scalars ignore the connection and port 2's terms, and return |S21m|², |S11m|² and a
    // reference of 1.
    m_config.dut.SParameters(f, s);
    cplx s11m, s21m, s12m, s22m;
    m_config.errors.Measure(s, s11m, s21m, s12m, s22m);
    out[0] = std::norm(s21m);
    out[1] = std::norm(s11m);
    out[2] = 1.0;
}

std::unique_ptr<CDevCommand> CSimInstrument::AnswerRun(const CDevCommand& request, bool hugeExponent)
{
    auto a = std::make_unique<CDevCommand>(request);
    a->SetStatus(0);
    const std::uint32_t n = RunPoints();
    std::vector<std::uint8_t> body;
    // Every body ends with a 2-byte zero trailer, which the status faults later overwrite.
    if (m_config.model == smSQ5) {
        body.assign(2, 0);  // the generator answers with its trailer only
        a->Head()->ElementSize = 0;
        a->Head()->Count = 0;
    } else if (m_config.model == smVX3) {
        const int es = m_config.runElementSize;
        // For example, 201 points with 4-byte elements give 201·3·4 + 2 = 2414 bytes.
        body.assign(std::size_t(n) * 3 * es + 2, 0);
        const double unit = m_mode == 2 ? 33554432.0 : 1e7;  // raw value of a power ratio of 1
        for (std::uint32_t j = 0; j < n; ++j) {
            double v[3];
            Scalars(RunFrequency(j), v);
            for (int c = 0; c < 3; ++c)
                CDevCommand::EncodeValue(body.data() + (std::size_t(j) * 3 + c) * es, es, 0, v[c] * unit);
        }
        a->Head()->ElementSize = static_cast<std::uint8_t>(es);
        a->Head()->ValueKind = 0;
        a->Head()->Count = n * 3;
    } else if (m_mode == 15) {
        // Noise figure: an 8-byte mantissa and a 4-byte exponent (tenths) per point.
        const int es = std::max(12, m_config.noiseElementSize);
        body.assign(std::size_t(n) * es + 2, 0);
        const double factor = std::pow(10.0, m_config.dut.noiseFigureDb / 10.0);
        for (std::uint32_t j = 0; j < n; ++j) {
            // The exponent leaves a 13-digit mantissa. A noise figure of 3 dB gives a factor of
            // ≈1.995, an e of −12, a mantissa of round(1.995e12) and a stored exponent of −120.
            // Every point gets the same value.
            const int e = static_cast<int>(std::floor(std::log10(factor))) - 12;
            const double mantissa = std::round(factor / std::pow(10.0, e));
            std::uint8_t* at = body.data() + std::size_t(j) * es;
            CDevCommand::EncodeValue(at, 8, 0, mantissa);
            CDevCommand::EncodeValue(at + 8, 4, 2, hugeExponent ? 3010.0 : e * 10.0);
        }
        a->Head()->ElementSize = static_cast<std::uint8_t>(es);
        a->Head()->Count = 0;
    } else {
        // Paths 2 and 4 drive port 2.
        const bool reverse = m_path == 2 || m_path == 4;
        body.assign(std::size_t(n) * 32 + 2, 0);
        for (std::uint32_t j = 0; j < n; ++j) {
            cplx r[4];
            Receivers(RunFrequency(j), reverse, r);
            // Absolute levels scale every receiver by the driving port's point level and its own
            // gain; for example, 0 dB gives a factor of 1.
            if (m_config.absoluteReceivers) {
                const double amplitude = std::pow(10.0, PointLevel(reverse ? 1 : 0, j) / 20.0);
                for (int c = 0; c < 4; ++c) r[c] *= amplitude * std::pow(10.0, m_config.receiverGainDb[c] / 20.0);
            }
            for (int c = 0; c < 4; ++c) {
                cplx v = r[c];
                bool amplified = false;
                // Only receivers 1 and 3 are amplified, and only when the magnitude is below the
                // threshold.
                if (m_ifAmplifiers && (c == 1 || c == 3) && std::abs(v) < m_config.ifAmplifierThreshold) {
                    v *= m_config.ifAmplifierGain;
                    amplified = true;
                }
                const std::size_t at = std::size_t(j) * 32 + std::size_t(c) * 8;
                // The lowest bit of the real part is cleared, and the lowest bit of the imaginary
                // part carries the amplified flag.
                PutU32(body, at, FloatBits(v.real()) & ~1u);
                PutU32(body, at + 4, (FloatBits(v.imag()) & ~1u) | (amplified ? 1u : 0u));
            }
        }
        a->Head()->ElementSize = 4;
        a->Head()->ValueKind = 2;
        a->Head()->Count = n * 8;
    }
    // The header's element size and count are set per branch above, before the body is attached.
    a->SetBody(body.data(), body.size());
    (void)kPi;
    return a;
}

}  // namespace sim
