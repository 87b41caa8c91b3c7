#pragma once
#include <string>
#include <vector>

#include "Etalonbank.h"

// Plain contents of a kit, as the kit file holds them. Texts are UTF-8. In a file, class members name
// standards by their index in the kit; in the library's tables they are handles.

struct STable {
    int rows = 0;
    int columns = 0;
    std::vector<double> cells;  // row-major, rows * columns
    // Whether row 0 ascends, known after the first interpolation; every change of row 0 forgets it.
    mutable int frequencyOrder = -1;  // -1 unknown, 0 not ascending, 1 ascending

    bool Empty() const { return rows == 0 || columns == 0; }
    double At(int row, int column) const { return cells[static_cast<size_t>(row) * columns + column]; }
};

struct SConnectorData {
    ConnectorRecord record{};
    std::string type;
    std::string media;
};

struct SStandardData {
    StandardRecord record{};
    std::string label;
    std::string sn;
    STable table;
};

struct SClassData {
    std::string label;
    std::string type;
    std::vector<int> standards;
};

struct SCalibrationData {
    std::string label;
    std::string family;
    std::vector<SClassData> classes;
};

struct SKitData {
    std::string label;
    std::string description;
    std::string sn;
    double z0 = 50.0;
    bool z0Set = false;  // written to the file only when set
    std::vector<SConnectorData> connectors;
    std::vector<SStandardData> standards;
    std::vector<SCalibrationData> calibrations;
};

// Records of new objects.
ConnectorRecord DefaultConnectorRecord();
StandardRecord DefaultStandardRecord();
