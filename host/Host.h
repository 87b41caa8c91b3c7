#pragma once
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "HostOptions.h"

// Runs the host as the options say and returns its exit code (EHostExit). What it does is written to out,
// one line at a time, together with every line of the event log.
int RunHost(const SHostOptions& options, std::ostream& out);

class CRootSchemeManager;
class QMainWindow;
class QMenu;

// Gives the main window the place, size and limits of the window parameters (CRootSchemeManager's
// GetWindowParams): sizes and limits no larger than the screen's available area, the place brought where
// the user can reach it (OnScreenGeometry).
void ApplyWindowParams(QMainWindow& window, const int* params);

// The steps of the host's profile menu, without its dialogs. The name the user typed, with ".svp" unless it
// ends in ".svp" already (a dot in the name is no extension): the open dialog and the purge program list
// profiles by it.
std::string ProfileFileName(const std::string& typed);
// The folder where the profile dialogs start: the user's files, apart from the default profiles.
std::string UserProfileFolder();
// The file a profile typed in the save dialog goes to; empty when the suffix names a profile that is there
// already and the user does not want it replaced, or when it would go into the default profiles' folder.
std::string ProfileFileToSave(const std::string& typed);
// Puts file first in the list of recent profiles (each once, at most ten).
void RememberProfile(CRootSchemeManager& root, const std::string& file);
// Brings the list of recent profiles, as a profile read from a file left it, into that shape: file first
// when given, then the others in order, each once, at most ten in all.
void KeepRecentProfiles(CRootSchemeManager& root, const std::string& first = {});
// Saves a profile that keeps the window's place and size and itself among the recent ones; a profile not
// written is shown in a box with the reason, and the recent list stays as it was. The save code.
int SaveProfileFromMenu(CRootSchemeManager& root, const std::string& path, int left, int top, int width, int height);
// Fills the menu of recent profiles anew: one entry per file, in order, its name shown as it is ('&' too);
// choosing one calls open with the file.
void FillRecentProfilesMenu(QMenu& recent, const std::vector<std::string>& files,
                            const std::function<void(const std::string&)>& open);
// Applies a profile and puts it first among the recent ones; one not applied, or applied but not whole, is
// shown in a box with the reason. OpenProfile's code.
int OpenProfileFromMenu(CRootSchemeManager& root, const std::string& file);
// Resets the modules to the scheme file's own settings; when a nested module cannot take them (the file its
// parameters name is missing or does not build) it keeps the scheme it runs, and a box says which and why.
// RestoreProfile's code.
int RestoreProfileFromMenu(CRootSchemeManager& root);
