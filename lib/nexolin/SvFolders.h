#pragma once
// Standard folders and the bracketed folder macros of stored paths.
#include <string>

#include "NexolinTypes.h"

enum ESarvenaDirectories : int {
    SVD_PROGRAM = 0,     // the program folder (resources, help, Etalonix)
    SVD_PLUGINS = 1,     // the plug-in folder
    SVD_SCHEMES = 2,     // measurement schemes
    SVD_USER_DATA = 3,   // calibration data and other user data
    SVD_HELP = 4,        // help files (program folder)
    SVD_LOCALE = 5,      // message catalogues (program folder)
    SVD_SETTINGS = 6,    // per-user settings
    SVD_LOGS = 7,        // log files
    SVD_TEMP = 8,        // temporary files
    SVD_RESOURCES = 9,   // pictures and other resources (program folder)
    SVD_EXAMPLES = 10,   // shipped example schemes and data (program folder)
    SVD_USER_FILES = 11, // network files, exported logs and other user files
    SVD_TRACES = 12,     // saved traces
    SVD_PROFILES = 13,   // profiles (the hosts' default profiles among them)
    SVD_CALKITS = 14,    // calibration kits
    SVD_COUNT
};

// The folder without a trailing separator; user folders are created when missing. Per-user folders live
// under platform::DataHome()/Oltera/Sarvena (SARVENA_ROOT moves them). An unknown index gives "".
NEXOLIN_API std::string GetSVDir(int index);

// The folder the diagram loads filter and page libraries from, when the program's command line names one
// ("" otherwise: the folder beside the plug-in folder). Code is loaded only from folders the program
// chooses, never from one a scheme names.
NEXOLIN_API void SetFilterFolder(const std::string& folder);
NEXOLIN_API std::string GetFilterFolder();

// The macro of a folder ("[profiles]") and back; "" / -1 when unknown.
NEXOLIN_API std::string GetSVDirMacro(int index);
NEXOLIN_API int GetSVDirByMacro(const std::string& macro);

// Expands a leading folder macro ("[schemes]\a.sms" -> "<schemes folder>/a.sms"); '\' separators become
// '/'. A text with an unknown macro is returned unchanged (and logged).
NEXOLIN_API std::string FormatPath(const std::string& text);
// The reverse: a path inside a known folder gets its macro ("[profiles]/a.svp"); others stay as they are.
NEXOLIN_API std::string UnformatPath(const std::string& path);

// The file name without its folder and without its extension ("a/b\c.smz" -> "c").
NEXOLIN_API std::string ExExtractFileName(const std::string& path);
// The file name without its folder, with its extension ("a/b\c.smz" -> "c.smz").
NEXOLIN_API std::string ExExtractFullFileName(const std::string& path);
// The folder part without a trailing separator ("" when there is none).
NEXOLIN_API std::string ExExtractFilePath(const std::string& path);
