#include "KitSetup.h"

#include <Catalogue.h>
#include <MessageBox.h>

#include "CalHelpers.h"
#include "CalLibrary.h"
#include "Etalonbank.h"

namespace {

std::string KitText(int h, const wchar_t* name)
{
    wchar_t buffer[EBK_MAX_TEXT_LENGTH + 1] = {};
    if (CheckKitResult(EbkGetParameter(h, name, buffer, EBK_MAX_TEXT_LENGTH + 1)) != 0) return {};
    return WideToUtf8(buffer);
}

// Opens a kit file; 0 with nothing open when it cannot be (the library's error is shown).
int OpenKit(const std::string& file)
{
    EbkHandle h = 0;
    if (CheckKitResult(EbkCreateKit(&h, Utf8ToWide(file).c_str())) != 0) {
        if (h) EbkUnloadKit(h);
        return 0;
    }
    return h;
}

// A count of the library; a negative one is shown and counts as none.
int Count(int n)
{
    return CheckKitResult(n) == 0 ? n : 0;
}

// Copies the matching connector and its standards of one source kit into the combined kit.
bool CopyPort(int source, int port, const SEConnector& wanted, int combined)
{
    int matched = -1;
    const int connectors = Count(EbkGetConnectorCount(source));
    for (int c = 0; c < connectors; ++c) {
        SEConnector con;
        if (!GetKitConnector(source, c, con) || !IsSameConnector(con, wanted)) continue;
        EbkHandle h = 0, copy = 0;
        if (CheckKitResult(EbkGetConnector(source, c, &h)) != 0 ||
            CheckKitResult(EbkCopyObjectToKit(h, combined, &copy)) != 0)
            return false;
        matched = c;
        break;
    }
    const int standards = Count(EbkGetStandardCount(source));
    for (int s = 0; s < standards; ++s) {
        EbkHandle h = 0;
        StandardRecord r{};
        if (CheckKitResult(EbkGetStandard(source, s, &h)) != 0 || CheckKitResult(EbkGetStandardParams(h, &r)) != 0)
            return false;
        if (r.type == STANDARD_THRU || r.connector1 != matched || (r.ecalPort != -1 && r.ecalPort != port)) continue;
        EbkHandle copy = 0;
        if (CheckKitResult(EbkCopyObjectToKit(h, combined, &copy)) != 0) return false;
        if (port != matched) {
            StandardRecord c{};
            if (CheckKitResult(EbkGetStandardParams(copy, &c)) != 0) return false;
            c.connector1 = port;
            if (CheckKitResult(EbkSetStandardParams(copy, &c)) != 0) return false;
        }
    }
    return true;
}

}  // namespace

int BuildCombinedKit(const std::string (&files)[2], const SEConnector (&connectors)[2], int& kit)
{
    kit = 0;
    std::string label[2], serial[2];
    for (int i = 0; i < 2; ++i) {
        const int h = OpenKit(files[i]);
        if (!h) return -1;
        label[i] = KitText(h, L"label");
        serial[i] = KitText(h, L"SN");
        EbkUnloadKit(h);
    }
    EbkHandle combined = 0;
    if (CheckKitResult(EbkCreateKit(&combined, L"")) != 0) {
        if (combined) EbkUnloadKit(combined);
        return -1;
    }
    bool ok = CheckKitResult(EbkSetParameter(combined, L"label", Utf8ToWide(label[0] + "; " + label[1]).c_str())) == 0 &&
              CheckKitResult(EbkSetParameter(combined, L"SN", Utf8ToWide(serial[0] + "; " + serial[1]).c_str())) == 0;
    for (int i = 0; ok && i < 2; ++i) {
        const int source = OpenKit(files[i]);
        ok = source && CopyPort(source, i, connectors[i], combined);
        if (source) EbkUnloadKit(source);
    }
    if (!ok) {
        EbkUnloadKit(combined);
        return -1;
    }
    kit = combined;
    return 0;
}

int OpenSetupKit(const SCalParams& params, int& kit)
{
    kit = 0;
    const bool port1 = params.Ports != 2, port2 = params.Ports != 1;
    const std::string& f0 = params.KitFileName[0];
    const std::string& f1 = params.KitFileName[1];
    if (port1 && port2 && !f0.empty() && !f1.empty() && f0 != f1)
        return BuildCombinedKit(params.KitFileName, params.Connectors, kit);
    const std::string& file = (!f0.empty() && port1) ? f0 : (!f1.empty() && port2) ? f1 : std::string();
    if (file.empty()) {
        platform::MessageBox(TrSarvena("Не выбран набор калибровочных мер"), TrSarvena("Мастер калибровки VX7"),
                             platform::MB_OK | platform::MB_ICONWARNING);
        return -1;
    }
    kit = OpenKit(file);
    return kit ? 0 : -1;
}
