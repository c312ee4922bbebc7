#pragma once

// Where the standalone program keeps its settings file (audio and MIDI device setup, window
// position and the whole machine state), and how the file is kept.
//
// On Windows and macOS the framework's own rules place the file (the user's application-data
// folder, "Application Support" on macOS). On Linux the framework would put it in a hidden folder
// of the home directory (~/.Vantrel); it goes where Linux programs keep theirs instead: the
// program's folder in $XDG_CONFIG_HOME, or in ~/.config when that variable is unset or not an
// absolute path, e.g. ~/.config/Vantrel/Vantrel.settings.

#include <juce_data_structures/juce_data_structures.h>

namespace wave::standalone
{
// The product name: the settings file's name and the program's folder.
inline constexpr const char* productName = "Vantrel";

// Saving waits this long after a change, so that a burst of changes is written once.
inline constexpr int settingsSaveDelayMs = 3000;

// The folder for configuration files by the XDG rule: `xdgConfigHome` when it is an absolute
// path, else `home`/.config.
juce::File configurationFolder (const juce::File& home, const juce::String& xdgConfigHome);

// The storage parameters of the settings for the user whose home directory and XDG variable
// the environment gives: file name suffix ".settings", macOS sub-folder "Application Support",
// per user, case-sensitive keys, saved `settingsSaveDelayMs` after a change, stored as XML, no
// inter-process lock (one program at a time uses the file).
juce::PropertiesFile::Options settingsOptions();

// The user's settings file that settingsOptions() leads to.
juce::File userSettingsFile();

// The user's settings of `properties` (set up with settingsOptions()), opened on first use, with
// the file common to all users as their fallback. A configuration folder outside the home
// directory gives both the same path; the user's file then has no fallback, so that a key it
// removed is not read back from the copy that the common object loaded at the start.
juce::PropertiesFile* openUserSettings (juce::ApplicationProperties& properties);
} // namespace wave::standalone
