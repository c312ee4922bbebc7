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

#include <cstdint>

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

// The largest settings file that is read: the machine state in it is at most a few megabytes.
inline constexpr std::int64_t largestSettingsBytes = 128 * 1024 * 1024;

// Whether the framework may read a settings file: true for no file at all, and for a regular
// file of at most largestSettingsBytes holding a PROPERTIES document of plain XML (no document
// type, no entities of its own, shallow nesting; see plugin/processor/CheckedXml.h) whose
// values that hold XML (the device setup, which the framework parses again) are plain XML too.
// A file in the framework's binary format is refused: the program writes XML only.
bool isAcceptableSettingsFile (const juce::File& file);

// Checks the settings files that `options` leads to (the user's, and the one common to all users
// that the framework opens with it) before anything reads them. A refused file is renamed aside
// beside itself, as "<name>.refused" (numbered when that exists), so that the program starts with
// its defaults and the file is kept. False when a refused file is still in place (it could not be
// renamed): the settings must then not be opened at all.
bool setAsideRefusedSettings (const juce::PropertiesFile::Options& options);

// The user's settings of `properties` (set up with settingsOptions()), opened on first use, with
// the file common to all users as their fallback. A configuration folder outside the home
// directory gives both the same path; the user's file then has no fallback, so that a key it
// removed is not read back from the copy that the common object loaded at the start. Both files
// are checked first (setAsideRefusedSettings); null when a refused one could not be put aside,
// and the program then runs without settings.
juce::PropertiesFile* openUserSettings (juce::ApplicationProperties& properties);
} // namespace wave::standalone
