/*
 * Binds both catalogue domains to the locale folder under the program folder on the first lookup,
 * then translates through dgettext.
 */
#include "Catalogue.h"

#include <libintl.h>

#include "Folders.h"

const std::string& BindCatalogues()
{
    // A local static binds once, even under concurrent first calls.
    static const std::string folder = [] {
        std::string dir = platform::ProgramFolder() + "/locale";
        for (const char* d : {kDomainSarvena, kDomainDiagram}) {
            bindtextdomain(d, dir.c_str());
            bind_textdomain_codeset(d, "UTF-8");  // our texts are UTF-8 whatever the user's locale says
        }
        return dir;
    }();
    return folder;
}

const char* Translate(const char* domain, const char* text)
{
    if (!text) return "";
    BindCatalogues();
    return dgettext(domain, text);
}
