#include "standalone/StandaloneSettings.h"

#include <cstdlib>

namespace wave::standalone
{
namespace
{
juce::String environment (const char* name)
{
    const char* value = std::getenv (name);
    return value != nullptr ? juce::String (juce::CharPointer_UTF8 (value)) : juce::String();
}

#if JUCE_LINUX || JUCE_BSD
// The framework places the user's file at ~/<folderName>/ and the file common to all users at
// /var/<folderName>/. A folder inside the home directory is therefore given relative to it,
// which keeps the common file apart; only a configuration folder elsewhere is given whole.
juce::String linuxFolderName()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto folder = configurationFolder (home, environment ("XDG_CONFIG_HOME")).getChildFile (productName);
    return folder.isAChildOf (home) ? folder.getRelativePathFrom (home) : folder.getFullPathName();
}
#endif
} // namespace

juce::File configurationFolder (const juce::File& home, const juce::String& xdgConfigHome)
{
    // The XDG rule: a relative value is invalid and is ignored.
    if (xdgConfigHome.isNotEmpty() && juce::File::isAbsolutePath (xdgConfigHome) && ! xdgConfigHome.startsWithChar ('~'))
        return juce::File (xdgConfigHome);
    return home.getChildFile (".config");
}

juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = productName;
    options.filenameSuffix = ".settings";
#if JUCE_LINUX || JUCE_BSD
    options.folderName = linuxFolderName();
#else
    options.folderName = {};
#endif
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = settingsSaveDelayMs;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

juce::File userSettingsFile()
{
    return settingsOptions().getDefaultFile();
}

juce::PropertiesFile* openUserSettings (juce::ApplicationProperties& properties)
{
    auto* user = properties.getUserSettings();
    if (user == nullptr)
        return nullptr;
    if (auto* common = properties.getCommonSettings (false); common != nullptr && common->getFile() == user->getFile())
        user->setFallbackPropertySet (nullptr);
    return user;
}
} // namespace wave::standalone
