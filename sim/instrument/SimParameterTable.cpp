/*
 * Loads parameter rows from XML and answers device parameter requests from them. FromXml fills a
 * vector that Set hands to the table. Answer finds the first row with the request's ID. MI_SET and
 * MI_WRITE are either refused with the stored values, or clamped into the row's range, stored and
 * echoed. Every other command is answered as a read of the stored values.
 */
#include "SimParameterTable.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <DevCommand.h>
#include <DeviceIDs.h>
#include <XmlHelpers.h>

namespace sim {

namespace {

// "1 2.5 -3" (blanks or commas), locale-independent; false on anything that is not a finite number.
bool ParseValues(const std::string& text, std::vector<double>& out)
{
    out.clear();
    const char* p = text.data();
    const char* e = p + text.size();
    for (;;) {
        while (p < e && (*p == ' ' || *p == ',' || *p == '\t')) ++p;
        // Empty or all-blank text gives an empty list and true. "1, 2.5" gives {1, 2.5}. "+1"
        // fails because from_chars takes no leading plus, and "inf" parses but is rejected as not
        // finite.
        if (p == e) return true;
        double v = 0;
        auto r = std::from_chars(p, e, v);
        if (r.ec != std::errc() || !std::isfinite(v)) return false;
        out.push_back(v);
        p = r.ptr;
    }
}

}  // namespace

// The table is cleared first, and on the first bad row it returns false holding only the rows
// before it.
bool CSimParameterTable::FromXml(pugi::xml_node node, std::vector<SSimParameter>& table, std::string* error)
{
    auto fail = [&](const std::string& what) {
        if (error) *error = what;
        return false;
    };
    table.clear();
    for (pugi::xml_node n : node.children("param")) {
        SSimParameter p;
        const std::string id = GetNodeStringValue(n, "@id", "");
        p.id = GetParameterID(id);
        if (p.id < 0) return fail("param id: " + id);
        // A row without values reads as the single value 0.
        if (!ParseValues(GetNodeStringValue(n, "@values", "0"), p.values)) return fail("param values: " + id);
        p.min = GetNodeDoubleValue(n, "@min", p.min);
        p.max = GetNodeDoubleValue(n, "@max", p.max);
        // Written negated so that a NaN bound also fails.
        if (!(p.min <= p.max)) return fail("param min above max: " + id);
        p.refuse = GetNodeIntValue(n, "@refuse", 0);
        p.restart = GetNodeBoolValue(n, "@restart", false);
        p.stride = GetNodeIntValue(n, "@stride", 0);
        // Limited to 0..255 because the stride is answered in the one-byte FlagA.
        if (p.stride < 0 || p.stride > 255) return fail("param stride: " + id);
        table.push_back(std::move(p));
    }
    return true;
}

SSimParameter CSimParameterTable::SyncOutputTable()
{
    SSimParameter p;
    p.id = 8;
    // Three triples, one per output, matching stride 3.
    p.values = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    p.min = 0;
    p.max = 255;
    p.stride = 3;
    return p;
}

// Linear search in which the first row with the ID wins, as in Answer, so a duplicate ID is never
// reached.
const SSimParameter* CSimParameterTable::Find(int id) const
{
    for (const SSimParameter& p : m_table)
        if (p.id == id) return &p;
    return nullptr;
}

std::unique_ptr<CDevParameter> CSimParameterTable::Answer(const CDevParameter& request)
{
    auto it = std::find_if(m_table.begin(), m_table.end(), [&](const SSimParameter& p) {
        return p.id == request.ParameterID();
    });
    if (it == m_table.end()) return nullptr;
    SSimParameter& p = *it;
    // The answer keeps the request's number format; a request without one gets doubles.
    const int size = request.ElementSize() ? request.ElementSize() : 8;
    const int kind = request.ElementSize() ? request.ValueKind() : 2;
    // The answer's value count is the size of the list given, and restart rows mark every answer,
    // reads included, with head word 101.
    auto answerWith = [&](const std::vector<double>& values, int status) {
        auto a = std::make_unique<CDevParameter>(p.id, static_cast<int>(values.size()), size, kind,
                                                 request.Command());
        for (std::size_t i = 0; i < values.size(); ++i) a->SetValue(static_cast<int>(i), values[i]);
        a->SetStatus(status);
        if (p.restart) a->Head()->Word10 = 101;
        return a;
    };
    if (request.Command() == MI_SET || request.Command() == MI_WRITE) {
        // A refused write stores nothing, answers the stored values with the refuse status and
        // keeps the request's FlagA.
        if (p.refuse != 0) {
            auto a = answerWith(p.values, p.refuse);
            a->Head()->FlagA = request.Head()->FlagA;
            return a;
        }
        std::vector<double> v;
        bool clamped = false;
        // Each value is clamped into [min, max], so with min 0 and max 10 a write of {12, 3}
        // stores {10, 3} and is answered DEV_STATUS_CORRECTED.
        for (int i = 0; i < request.ValuesCount(); ++i) {
            const double x = request.Value(i);
            const double c = std::clamp(x, p.min, p.max);
            clamped = clamped || c != x;
            v.push_back(c);
        }
        // Values the write leaves out keep what the device has.
        for (std::size_t i = v.size(); i < p.values.size(); ++i) v.push_back(p.values[i]);
        p.values = v;
        // Echoes only what was written: stored {1, 2, 3} and a write of {5} store {5, 2, 3} and
        // echo {5}. A write longer than the stored list lengthens it.
        std::vector<double> echoed(v.begin(), v.begin() + request.ValuesCount());
        auto a = answerWith(echoed, clamped ? DEV_STATUS_CORRECTED : DEV_STATUS_OK);
        a->Head()->FlagA = p.stride ? static_cast<std::uint8_t>(p.stride) : request.Head()->FlagA;
        return a;
    }
    // A read: the stored values, FlagA their number (or the table's stride).
    auto a = answerWith(p.values, DEV_STATUS_OK);
    // FlagA holds the count capped at the byte's range, so 300 values answer 255.
    a->Head()->FlagA = p.stride ? static_cast<std::uint8_t>(p.stride)
                                : static_cast<std::uint8_t>(std::min<std::size_t>(255, p.values.size()));
    return a;
}

}  // namespace sim
