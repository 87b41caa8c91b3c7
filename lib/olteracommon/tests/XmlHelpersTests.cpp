/*
 * Tests the XML helpers built on pugixml: reading strings, ints, bools and doubles through XPath
 * paths relative to a node, with a default to fall back on. They also cover writing attributes and
 * elements, strict text-to-number parsing, and the log line that a present but unparsable number
 * setting produces. Reads fall back to the default for a missing node, a null node, an invalid or
 * non-node-set path, and text that is not wholly a number in range. The log test subscribes a
 * collector, reads, unsubscribes and compares the lines gathered.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "Log.h"

#include "XmlHelpers.h"

namespace {
// One node carries an attribute for each parse outcome: a plain word, an int, a number past int
// range, a bool word, a double with an exponent, and a number with letters after it; the two
// calibration children differ by type.
const char* kDoc =
    "<scheme><node mode='fast' count='12' big='99999999999' flag='yes' gain='-1.5e3' bad=' 12x'>"
    "<parameters><calibration type='TP7'>first</calibration><calibration type='TP12'> 7 </calibration>"
    "</parameters></node></scheme>";
}

TEST(XmlHelpers, ReadsValuesThroughPathsWithDefaults)
{
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(kDoc));
    // An absolute path from the document; later paths are relative to this node.
    pugi::xml_node node = GetElement(doc, "/scheme/node");
    ASSERT_TRUE(node);

    EXPECT_EQ(GetNodeStringValue(node, "@mode"), "fast");
    EXPECT_EQ(GetNodeStringValue(node, "@none", "def"), "def");
    // Two calibrations match; the first in document order gives the text.
    EXPECT_EQ(GetNodeStringValue(node, "parameters/calibration"), "first");
    // The text " 7 " still reads as 7: spaces around a number are allowed, as the " +2 " case
    // below also shows.
    EXPECT_EQ(GetNodeIntValue(node, "parameters/calibration[@type='TP12']"), 7);
    EXPECT_EQ(GetNodeIntValue(node, "@count"), 12);
    EXPECT_EQ(GetNodeIntValue(node, "@big", -1), -1);  // out of int range
    EXPECT_EQ(GetNodeIntValue(node, "@bad", -2), -2);  // trailing garbage
    EXPECT_EQ(GetNodeIntValue(node, "@mode", 3), 3);
    EXPECT_TRUE(GetNodeBoolValue(node, "@flag"));
    EXPECT_TRUE(GetNodeBoolValue(node, "@mode", true));  // not a bool: the default
    EXPECT_DOUBLE_EQ(GetNodeDoubleValue(node, "@gain"), -1500.0);
    EXPECT_DOUBLE_EQ(GetNodeDoubleValue(node, "@mode", 2.5), 2.5);

    // Invalid XPath, a path that selects no node set, a null node and an empty path.
    EXPECT_FALSE(GetElement(node, "parameters[["));
    // count(*) yields a number, not a node set, so the default comes back.
    EXPECT_EQ(GetNodeStringValue(node, "count(*)", "d"), "d");
    EXPECT_EQ(GetNodeIntValue(pugi::xml_node(), "@count", 5), 5);
    // No path at all selects the node itself.
    EXPECT_EQ(GetElement(node, nullptr), node);
    EXPECT_EQ(GetElement(node, ""), node);
    EXPECT_FALSE(GetElement(node, "@mode"));  // an attribute is not an element
}

TEST(XmlHelpers, WritesAttributesOnceAndRoundTripsDoubles)
{
    pugi::xml_document doc;
    pugi::xml_node root = AddElement(doc, "root");
    AddAttribute(root, "v", 1);
    AddAttribute(root, "v", 2);  // replaces, never duplicates
    AddAttribute(root, "b", true);
    // Non-ASCII text must come back byte for byte.
    AddAttribute(root, "s", std::string("текст"));
    int n = 0;
    for (auto a : root.attributes()) n += std::string(a.name()) == "v";
    EXPECT_EQ(n, 1);
    EXPECT_EQ(GetNodeIntValue(root, "@v"), 2);
    // A bool is written as "1".
    EXPECT_EQ(std::string(root.attribute("b").value()), "1");
    EXPECT_EQ(GetNodeStringValue(root, "@s"), "текст");

    // Each value, the largest double and infinity included, must read back exactly equal, so the
    // text written must keep every digit needed.
    for (double d : {0.1, -1e-300, 1.0 / 3.0, 6.02214076e23, std::numeric_limits<double>::max(),
                     std::numeric_limits<double>::infinity()}) {
        AddAttribute(root, "d", d);
        EXPECT_EQ(GetNodeDoubleValue(root, "@d"), d);
    }
    // NaN never equals itself, so it is checked with isnan.
    AddAttribute(root, "d", std::nan(""));
    EXPECT_TRUE(std::isnan(GetNodeDoubleValue(root, "@d")));

    pugi::xml_node c = GetElementOrCreate(root, "child");
    // The second call finds the child made by the first instead of adding another.
    EXPECT_EQ(GetElementOrCreate(root, "child"), c);
}

TEST(XmlHelpers, NumberTextsAreStrict)
{
    // Only decimal forms with an optional sign and surrounding spaces pass; an empty text, a
    // comma, two signs, a hex prefix or a second point fail.
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"1.5", true, 1.5}, {" +2 ", true, 2}, {"-3e2", true, -300}, {"", false, 0},
        {"1,5", false, 0},  {"+-1", false, 0}, {"0x10", false, 0},   {"1.5.", false, 0},
    };
    for (const auto& c : cases) {
        // Preset to −99; the value is compared only when parsing succeeds.
        double v = -99;
        EXPECT_EQ(TextToDouble(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    long long i = 0;
    // The least 64-bit value parses; one above the greatest overflows and fails.
    EXPECT_TRUE(TextToInt("-9223372036854775808", i));
    EXPECT_FALSE(TextToInt("9223372036854775808", i));
    EXPECT_FALSE(TextToInt("1.0", i));
}

// A number setting that is there but is no number, or is out of range, is named once in the log: the node
// (the module's name when it lies in one), the attribute, the text and the default taken instead.
TEST(XmlHelpers, NumberSettingsThatAreNoNumbersAreNamedOnceInTheLog)
{
    std::mutex lock;
    std::vector<std::string> lines;
    // The collector appends under a lock and is removed before the lines are compared.
    const int id = SubscribeLog([&](const std::string& t) {
        std::lock_guard<std::mutex> g(lock);
        lines.push_back(t);
    });
    pugi::xml_document doc;
    // The scheme has a bad version; node 'rec' holds a bad scale, a q of −1e400 beyond the double
    // range, a valid n and an empty value, and under its output a link with a bad queue.
    ASSERT_TRUE(doc.load_string("<scheme version='abc'><node name='rec' class='T'><parameters scale='abc' q='-1e400'"
                                " n='7' empty=''/><output name='out'><link node='b' queue='abc'/></output></node></scheme>"));
    const pugi::xml_node scheme = doc.child("scheme");
    const pugi::xml_node parameters = scheme.child("node").child("parameters");
    // The scheme element lies in no node, so its line names it by tag, "<scheme>".
    EXPECT_EQ(GetNodeIntValue(scheme, "@version", 0), 0);
    EXPECT_EQ(GetNodeDoubleValue(parameters, "@scale", 1.0), 1.0);
    EXPECT_EQ(GetNodeDoubleValue(parameters, "@scale", 1.0), 1.0);  // read again: not told again
    EXPECT_EQ(GetNodeDoubleValue(parameters, "@q", 5.0), 5.0);
    // The link lies under output 'out', yet its line names 'rec': the enclosing node's name is
    // used.
    EXPECT_EQ(GetNodeIntValue(scheme.child("node").child("output").child("link"), "@queue", 1), 1);
    EXPECT_EQ(GetNodeIntValue(parameters, "@n", 0), 7);
    // An empty value and an absent attribute take the default without a line.
    EXPECT_EQ(GetNodeIntValue(parameters, "@empty", 3), 3);
    EXPECT_EQ(GetNodeIntValue(parameters, "@absent", 4), 4);
    UnsubscribeLog(id);
    const std::vector<std::string> expected = {
        "Узел \"<scheme>\": значение \"abc\" атрибута \"version\" не является допустимым числом; используется значение по умолчанию 0",
        "Узел \"rec\": значение \"abc\" атрибута \"scale\" не является допустимым числом; используется значение по умолчанию 1",
        "Узел \"rec\": значение \"-1e400\" атрибута \"q\" не является допустимым числом; используется значение по умолчанию 5",
        "Узел \"rec\": значение \"abc\" атрибута \"queue\" не является допустимым числом; используется значение по умолчанию 1",
    };
    // Exactly four lines in read order: the second scale read and the valid n add none.
    EXPECT_EQ(lines, expected);
}
