#pragma once
#include <string>

#include "Etalonbank.h"

class CCustomCalibration;
class CSweepParameters;

// The connector chosen for one port: the kit library's connector record plus its "type" and "media" texts.
struct SEConnector {
    int gender = -1;  // EConnectorGender; -1 = not chosen
    double wgWidth = 0.023;
    double wgHeight = 0.01;
    double wgRadius = 0.001;
    std::string type;
    std::string media;
};

// The calibration wizard's parameter record, shared by the wizard, the plug-in and the engine.
struct SCalParams {
    SEConnector Connectors[2];           // port 1, port 2
    EbkHandle KitHandle = 0;             // the (combined) kit of the calibration; 0 = none
    std::string KitFileName[2];          // kit file chosen for port 1 and port 2
    ECalMode Mode = CALMODE_GUIDED;      // guided, custom order, automatic with the electronic calibrator
    std::string Label;                   // "label" of the chosen kit calibration
    std::string Family;                  // its "family" ("SOLT", "Response", "TRL")
    std::string Type;                    // "id" of the chosen calibration object ("TP12", "SP1", ...)
    std::string NoiseSourceFile;         // noise-source (ENR) table of a noise-figure calibration
    bool UseECalDescription = false;     // the kit is the description read from the connected calibrator
    bool Integrated = true;              // the kit setup page's integrated-kit choice
    CCustomCalibration* Calibration = nullptr;  // chosen calibration (not owned)
    int Port = 0;                        // port of the last calibration as the wizard stores it
    int Ports = 0;                       // 0 both ports, 1 port 1 only, 2 port 2 only
    EbkHandle DUTHandle = 0;             // verification standard of the electronic calibrator; 0 = none
    CSweepParameters* Sweep = nullptr;   // the plug-in's current sweep (not owned)
};
