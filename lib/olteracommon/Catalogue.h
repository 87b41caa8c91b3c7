#pragma once
#include <string>

// The message catalogue. User texts are Russian literals that serve as message ids; without an installed
// catalogue they come back unchanged. The domains are bound to the "locale" folder under the program folder
// the first time a text is looked up.
constexpr const char* kDomainSarvena = "Sarvena";
constexpr const char* kDomainDiagram = "OltDiagram";

// Binds both domains (once; later calls do nothing). Returns the folder they were bound to.
const std::string& BindCatalogues();

// dgettext of the domain; a null text gives "".
const char* Translate(const char* domain, const char* text);
inline const char* TrSarvena(const char* text)
{
    return Translate(kDomainSarvena, text);
}
inline const char* TrDiagram(const char* text)
{
    return Translate(kDomainDiagram, text);
}
inline std::string TrSarvena(const std::string& text)
{
    return Translate(kDomainSarvena, text.c_str());
}
inline std::string TrDiagram(const std::string& text)
{
    return Translate(kDomainDiagram, text.c_str());
}
