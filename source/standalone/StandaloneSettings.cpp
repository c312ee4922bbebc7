#include "standalone/StandaloneSettings.h"

#include "plugin/processor/CheckedXml.h"
#include "plugin/processor/HostFiles.h"

#include <cstdlib>
#include <cstring>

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
    // The processor keeps its remembered files in the same folder (plugin/processor/HostFiles.h).
    return wave::plugin::configurationFolder (home, xdgConfigHome);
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

bool isAcceptableSettingsFile (const juce::File& file)
{
    if (! file.exists())
        return true;

    juce::MemoryBlock bytes;
    if (! wave::plugin::readRegularFile (file, (std::uint64_t) largestSettingsBytes, bytes))
        return false;
    if (bytes.getSize() >= 4)
    {
        // The framework's binary formats (plain and compressed) begin with these.
        const auto* b = static_cast<const char*> (bytes.getData());
        if (std::memcmp (b, "PROP", 4) == 0 || std::memcmp (b, "CPRP", 4) == 0)
            return false;
    }
    if (! wave::plugin::isPlainXmlFile (bytes))
        return false;

    // Plain, so the parser may read it: as the framework does, from the file.
    const auto document = juce::XmlDocument (file).getDocumentElement();
    if (document == nullptr || ! document->hasTagName ("PROPERTIES"))
        return false;

    // A value is the VALUE element's first child, written out again, or else its "val" text; the
    // framework parses the device setup's value as XML once more.
    for (auto* value : document->getChildWithTagNameIterator ("VALUE"))
        if (value->getFirstChildElement() == nullptr)
            if (const auto text = value->getStringAttribute ("val"); text.trimStart().startsWithChar ('<') && ! wave::plugin::isPlainXml (text))
                return false;
    return true;
}

bool setAsideRefusedSettings (const juce::PropertiesFile::Options& options)
{
    auto user = options;
    user.commonToAllUsers = false;
    auto common = options;
    common.commonToAllUsers = true;

    bool inPlace = false;
    for (const auto& file : { user.getDefaultFile(), common.getDefaultFile() })
    {
        if (isAcceptableSettingsFile (file))
            continue;
        auto aside = file.getSiblingFile (file.getFileName() + ".refused");
        if (aside.exists())
            aside = aside.getNonexistentSibling (true);
        if (! file.moveFileTo (aside))
            inPlace = true;
    }
    return ! inPlace;
}

juce::PropertiesFile* openUserSettings (juce::ApplicationProperties& properties)
{
    if (! setAsideRefusedSettings (properties.getStorageParameters()))
        return nullptr;
    auto* user = properties.getUserSettings();
    if (user == nullptr)
        return nullptr;
    if (auto* common = properties.getCommonSettings (false); common != nullptr && common->getFile() == user->getFile())
        user->setFallbackPropertySet (nullptr);
    return user;
}
} // namespace wave::standalone
