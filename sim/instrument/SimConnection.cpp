/*
 * Keeps one kit handle loaded through the kit library and, for the current connection, either the
 * device-under-test flag or the handles of the chosen standards. LoadKit must succeed before any
 * connection text that names standards, because Find looks them up in that kit. SParameters then
 * interpolates the chosen standards' data at the requested frequency.
 */
#include "SimConnection.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <KitText.h>
#include <SvFolders.h>

namespace sim {

namespace {

std::wstring Wide(const std::string& s) { return simwire::KitWide(s); }

std::string Narrow(const wchar_t* w) { return simwire::KitNarrow(w); }

// Returns −1 for any name that is not a type, which makes Find match it against the standards'
// labels.
int TypeOf(const std::string& name)
{
    if (name == "open") return STANDARD_OPEN;
    if (name == "short") return STANDARD_SHORT;
    if (name == "load") return STANDARD_LOAD;
    if (name == "thru") return STANDARD_THRU;
    if (name == "arbitrary") return STANDARD_ARBITRARY;
    return -1;
}

// An all-whitespace text becomes empty.
std::string Trimmed(const std::string& s)
{
    const auto a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

}  // namespace

CSimConnection::~CSimConnection()
{
    if (m_kit) EbkUnloadKit(m_kit);
}

bool CSimConnection::LoadKit(const std::string& file, std::string* error)
{
    // The old kit is unloaded and m_kit cleared before the new load, so a failed load leaves no
    // kit at all.
    if (m_kit) EbkUnloadKit(m_kit);
    m_kit = 0;
    EbkHandle h = 0;
    const int r = EbkCreateKit(&h, Wide(FormatPath(file)).c_str());
    if (r < 0) {
        wchar_t text[200] = {};
        EbkGetErrorDescription(r, text, 200);
        if (error) *error = "kit: " + file + ": " + Narrow(text);
        return false;
    }
    m_kit = h;
    return true;
}

EbkHandle CSimConnection::Find(const std::string& name, bool twoPort, std::string* error) const
{
    auto fail = [&](const std::string& why) -> EbkHandle {
        if (error) *error = why;
        return 0;
    };
    if (!m_kit) return fail("no kit: set the instrument's \"kit\"");
    const int count = EbkGetStandardCount(m_kit);
    // "#n" is read as a decimal index. Trailing characters ("#2x"), a negative value or an index
    // past the count fail.
    if (!name.empty() && name[0] == '#') {
        char* end = nullptr;
        const long i = std::strtol(name.c_str() + 1, &end, 10);
        EbkHandle h = 0;
        if (*end || i < 0 || i >= count || EbkGetStandard(m_kit, int(i), &h) < 0) return fail("no standard " + name);
        return h;
    }
    const int type = TypeOf(name);
    for (int i = 0; i < count; ++i) {
        EbkHandle h = 0;
        StandardRecord r{};
        if (EbkGetStandard(m_kit, i, &h) < 0 || EbkGetStandardParams(h, &r) < 0) continue;
        // Only thru standards match a two-port lookup and only non-thru standards match a one-port
        // lookup; standards whose records cannot be read are skipped.
        if ((r.type == STANDARD_THRU) != twoPort) continue;
        wchar_t label[200] = {};
        EbkGetParameter(h, L"label", label, 200);
        // The first match wins: a type name matches by type, and any other name matches by label.
        if (r.type == type || (type < 0 && Narrow(label) == name)) return h;
    }
    return fail("the kit has no standard \"" + name + "\"");
}

bool CSimConnection::Connect(const std::string& text, std::string* error)
{
    const std::string t = Trimmed(text);
    // "dut" or a blank text clears every standard handle.
    if (t == "dut" || t.empty()) {
        m_dut = true;
        m_port[0] = m_port[1] = m_thru = 0;
        m_text = "dut";
        return true;
    }
    EbkHandle port[2] = {0, 0}, thru = 0;
    std::size_t at = 0;
    // Items are split on ';' and empty ones are skipped. After the last item, at becomes size + 1,
    // which ends the loop.
    while (at <= t.size()) {
        const std::size_t end = std::min(t.find(';', at), t.size());
        const std::string item = Trimmed(t.substr(at, end - at));
        at = end + 1;
        if (item.empty()) continue;
        const auto eq = item.find('=');
        const std::string key = Trimmed(item.substr(0, eq));
        const std::string value = eq == std::string::npos ? std::string() : Trimmed(item.substr(eq + 1));
        if (key == "thru") {
            // A bare "thru" looks up the type thru. A key repeated later overrides the earlier
            // one.
            thru = Find(value.empty() ? "thru" : value, true, error);
            if (!thru) return false;
        } else if (key == "port1" || key == "port2") {
            EbkHandle h = Find(value, false, error);
            if (!h) return false;
            port[key == "port1" ? 0 : 1] = h;
        } else {
            if (error) *error = "unknown item \"" + item + "\"";
            return false;
        }
    }
    // The state is written only after every item has been resolved, so an error part-way through
    // leaves the old connection.
    m_dut = false;
    m_port[0] = port[0];
    m_port[1] = port[1];
    m_thru = thru;
    m_text = t;
    return true;
}

bool CSimConnection::SParameters(double f, std::complex<double> s[4]) const
{
    if (m_dut) return false;
    s[0] = s[3] = 1.0;  // an unconnected port reflects fully
    s[1] = s[2] = 0.0;
    // A thru takes precedence over any port items. If interpolation fails, the ports stay open and
    // nothing is transmitted.
    if (m_thru) {
        std::complex<double> v[4];
        if (EbkGetInterpolatedDataValue(m_thru, f, v) >= 0)
            for (int k = 0; k < 4; ++k) s[k] = v[k];
        return true;
    }
    // A one-port standard contributes only the first value of its data, placed at S11 for port 1
    // or S22 for port 2.
    for (int p = 0; p < 2; ++p) {
        if (!m_port[p]) continue;
        std::complex<double> v[4];
        if (EbkGetInterpolatedDataValue(m_port[p], f, v) >= 0) s[p == 0 ? 0 : 3] = v[0];
    }
    return true;
}

}  // namespace sim
