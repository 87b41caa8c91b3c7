#pragma once
// A small kit in memory for the custom-order page's tests.
#include <vector>

#include "CalLibrary.h"
#include "CalRecords.h"
#include "Etalonbank.h"

// A kit of two connectors (3,5/SMA female, N male) with an open and a short on SMA, a load on N, a thru, an
// open whose connector is missing, and one calibration: a reflection class of those one-ports (and the thru),
// a class of the load alone and a transmission class of the thru.
class CTestKit {
public:
    CTestKit()
    {
        EbkCreateKit(&kit, nullptr);
        const int sma = Connector(CONNECTOR_FEMALE, L"3,5/SMA"), n = Connector(CONNECTOR_MALE, L"N");
        open = Standard(L"ХХ", STANDARD_OPEN, sma, 1e7, 2.65e10);
        shortStd = Standard(L"КЗ", STANDARD_SHORT, sma, 0, 2.65e10);
        load = Standard(L"Нагрузка", STANDARD_LOAD, n, 0, 1.8e10);
        thru = Standard(L"Перемычка", STANDARD_THRU, n, 0, 2.65e10);
        broken = Standard(L"ХХ-2", STANDARD_OPEN, 7, 0, 1e9);
        EbkHandle calibration = 0;
        EbkAddCalibration(kit, &calibration);
        reflection = Class(calibration, L"reflection", {open, load, broken, shortStd, thru});
        empty = Class(calibration, L"reflection", {load});
        transmission = Class(calibration, L"transmission", {thru});
        GetKitConnector(kit, 0, smaConnector);
        GetKitConnector(kit, 1, nConnector);
    }
    ~CTestKit() { EbkUnloadKit(kit); }
    int Connector(int gender, const wchar_t* type)
    {
        EbkHandle c = 0;
        EbkAddConnector(kit, &c);
        ConnectorRecord r{};
        r.gender = gender;
        EbkSetConnectorParams(c, &r);
        EbkSetParameter(c, L"type", type);
        EbkSetParameter(c, L"media", L"coaxial");
        return EbkGetConnectorCount(kit) - 1;
    }
    EbkHandle Standard(const wchar_t* label, int type, int connector, double fmin, double fmax)
    {
        EbkHandle s = 0;
        EbkAddStandard(kit, &s);
        StandardRecord r{};
        EbkGetStandardParams(s, &r);
        r.type = type;
        r.connector1 = connector;
        r.connector2 = type == STANDARD_THRU ? connector : -1;
        r.fmin = fmin;
        r.fmax = fmax;
        EbkSetStandardParams(s, &r);
        EbkSetParameter(s, L"label", label);
        return s;
    }
    EbkHandle Class(EbkHandle calibration, const wchar_t* type, std::vector<EbkHandle> standards)
    {
        EbkHandle c = 0;
        EbkAddClass(calibration, &c);
        EbkSetParameter(c, L"type", type);
        for (EbkHandle s : standards) EbkAddClassStandard(c, s, -1);
        return c;
    }
    EbkHandle kit = 0, open = 0, shortStd = 0, load = 0, thru = 0, broken = 0;
    EbkHandle reflection = 0, empty = 0, transmission = 0;
    SEConnector smaConnector, nConnector;
};
