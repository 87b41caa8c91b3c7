#pragma once
#include <string>

#include <pugixml.hpp>

// Helpers over pugixml used by every module that keeps its state in XML. A path is an XPath relative to
// the given node ("@mode", "calibration[@type='TP12']", "data/@count"); a null or empty path means the
// node itself. The value of an element is its text, the value of an attribute its value.

pugi::xml_node AddElement(pugi::xml_node parent, const char* name);
void AddAttribute(pugi::xml_node node, const char* name, const char* value);
void AddAttribute(pugi::xml_node node, const char* name, const std::string& value);
void AddAttribute(pugi::xml_node node, const char* name, int value);
void AddAttribute(pugi::xml_node node, const char* name, double value);  // shortest round-trip form
void AddAttribute(pugi::xml_node node, const char* name, bool value);    // "1" / "0"

// The first element selected by the path; an empty node when none (or the path is not valid XPath).
pugi::xml_node GetElement(pugi::xml_node node, const char* path = nullptr);
// The child element of that name, made when it is missing.
pugi::xml_node GetElementOrCreate(pugi::xml_node parent, const char* name);

// Values with defaults: a missing node, an invalid path or text that is not a number gives the default.
std::string GetNodeStringValue(pugi::xml_node node, const char* path, const std::string& def = std::string());
int GetNodeIntValue(pugi::xml_node node, const char* path, int def = 0);
bool GetNodeBoolValue(pugi::xml_node node, const char* path, bool def = false);  // "1","true","yes" / "0","false","no"
double GetNodeDoubleValue(pugi::xml_node node, const char* path, double def = 0.0);

// Locale-independent number texts.
std::string DoubleToText(double value);
bool TextToDouble(const std::string& text, double& value);
bool TextToInt(const std::string& text, long long& value);
