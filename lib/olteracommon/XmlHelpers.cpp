#include "XmlHelpers.h"

#include "Catalogue.h"
#include "FormatArgs.h"
#include "Log.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

namespace {

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// A plain element name ("parameters", "def_calibr") needs no XPath compile; most paths are of this kind.
bool IsPlainName(const char* p)
{
    if (!(std::isalpha(static_cast<unsigned char>(*p)) || *p == '_')) return false;
    for (++p; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.')) return false;
    }
    return true;
}

// The first node or attribute the path selects; an empty result for an invalid path.
pugi::xpath_node Select(pugi::xml_node node, const char* path)
{
    if (!node) return pugi::xpath_node();
    if (!path || !*path) return pugi::xpath_node(node);
    if (IsPlainName(path)) return pugi::xpath_node(node.child(path));
    if (path[0] == '@' && IsPlainName(path + 1)) {
        pugi::xml_attribute a = node.attribute(path + 1);
        return a ? pugi::xpath_node(a, node) : pugi::xpath_node();
    }
    try {
        pugi::xpath_query q(path);
        if (!q) return pugi::xpath_node();
        return q.evaluate_node(node);
    } catch (const std::exception&) {  // pugi::xpath_exception (bad syntax, a query that is not a node set)
        return pugi::xpath_node();
    }
}

// The text of a selected element or attribute.
std::string NodeText(const pugi::xpath_node& x)
{
    return x.attribute() ? x.attribute().value() : x.node().text().get();
}

// The text of the selected element or attribute; false when nothing was selected.
bool SelectText(pugi::xml_node node, const char* path, std::string& text)
{
    const pugi::xpath_node x = Select(node, path);
    if (!x) return false;
    text = NodeText(x);
    return true;
}

// A number setting that is there but is no number (or one out of range) is a mistake in a file a person
// wrote: it is named in the log, with the default that is taken instead. Once for each attribute of a node:
// rereads, and the same attribute of a node's many elements, say nothing more.
void ReportBadNumber(const pugi::xpath_node& x, const std::string& text, const std::string& def)
{
    if (Trim(text).empty()) return;  // an empty value counts as absent
    const pugi::xml_node element = x.attribute() ? x.parent() : x.node();
    const std::string what = x.attribute() ? x.attribute().name() : element.name();
    std::string owner = std::string("<") + element.name() + ">";
    for (pugi::xml_node n = element; n; n = n.parent())
        if (std::strcmp(n.name(), "node") == 0 && n.attribute("name")) {
            owner = n.attribute("name").value();
            break;
        }
    static std::mutex lock;
    static std::set<std::string> told;
    {
        std::lock_guard<std::mutex> g(lock);
        // Bounded: a damaged file of countless nodes does not grow this without end.
        if (told.size() >= 1024 || !told.insert(owner + '\n' + element.name() + '\n' + what).second) return;
    }
    // Made only when it is told: rereads cost no catalogue look-up and no formatting.
    LogEvent(FormatArgs(TrSarvena("Узел \"%0\": значение \"%1\" атрибута \"%2\" не является допустимым числом; "
                                  "используется значение по умолчанию %3"),
                        owner.c_str(), text.c_str(), what.c_str(), def.c_str()));
}

pugi::xml_attribute AttributeFor(pugi::xml_node node, const char* name)
{
    // Setting an attribute twice must not give two attributes of one name (an invalid document).
    pugi::xml_attribute a = node.attribute(name);
    return a ? a : node.append_attribute(name);
}

}  // namespace

pugi::xml_node AddElement(pugi::xml_node parent, const char* name)
{
    return parent.append_child(name);
}

void AddAttribute(pugi::xml_node node, const char* name, const char* value)
{
    AttributeFor(node, name).set_value(value ? value : "");
}

void AddAttribute(pugi::xml_node node, const char* name, const std::string& value)
{
    AttributeFor(node, name).set_value(value.c_str());
}

void AddAttribute(pugi::xml_node node, const char* name, int value)
{
    AttributeFor(node, name).set_value(std::to_string(value).c_str());
}

void AddAttribute(pugi::xml_node node, const char* name, double value)
{
    AttributeFor(node, name).set_value(DoubleToText(value).c_str());
}

void AddAttribute(pugi::xml_node node, const char* name, bool value)
{
    AttributeFor(node, name).set_value(value ? "1" : "0");
}

pugi::xml_node GetElement(pugi::xml_node node, const char* path)
{
    return Select(node, path).node();
}

pugi::xml_node GetElementOrCreate(pugi::xml_node parent, const char* name)
{
    pugi::xml_node c = parent.child(name);
    return c ? c : parent.append_child(name);
}

std::string GetNodeStringValue(pugi::xml_node node, const char* path, const std::string& def)
{
    std::string text;
    return SelectText(node, path, text) ? text : def;
}

int GetNodeIntValue(pugi::xml_node node, const char* path, int def)
{
    const pugi::xpath_node x = Select(node, path);
    if (!x) return def;
    const std::string text = NodeText(x);
    long long v = 0;
    if (!TextToInt(text, v) || v < INT_MIN || v > INT_MAX) {
        ReportBadNumber(x, text, std::to_string(def));
        return def;
    }
    return static_cast<int>(v);
}

bool GetNodeBoolValue(pugi::xml_node node, const char* path, bool def)
{
    std::string text;
    if (!SelectText(node, path, text)) return def;
    std::string t(Trim(text));
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (t == "1" || t == "true" || t == "yes") return true;
    if (t == "0" || t == "false" || t == "no") return false;
    return def;
}

double GetNodeDoubleValue(pugi::xml_node node, const char* path, double def)
{
    const pugi::xpath_node x = Select(node, path);
    if (!x) return def;
    const std::string text = NodeText(x);
    double v = 0;
    if (!TextToDouble(text, v)) {
        ReportBadNumber(x, text, DoubleToText(def));
        return def;
    }
    return v;
}

std::string DoubleToText(double value)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

bool TextToDouble(const std::string& text, double& value)
{
    std::string_view s = Trim(text);
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') return false;
    }
    if (s.empty()) return false;
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
    value = v;
    return true;
}

bool TextToInt(const std::string& text, long long& value)
{
    std::string_view s = Trim(text);
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') return false;
    }
    if (s.empty()) return false;
    long long v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
    value = v;
    return true;
}
