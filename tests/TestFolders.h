#pragma once

// Scratch folders for tests that work with real files.

#include <juce_core/juce_core.h>

#include <unistd.h>

#include <cstdint>
#include <vector>

namespace wave::test
{
// A new, empty folder under the temporary directory. The name carries the process id and a
// random part, because CTest runs test processes side by side and a shared name would let one
// test's clean-up delete another's files.
inline juce::File makeScratchFolder (const juce::String& prefix)
{
    const auto name = prefix + "-" + juce::String (static_cast<int> (::getpid())) + "-"
                    + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
    auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, "");
    dir.createDirectory();
    return dir;
}

// A scratch folder removed with everything in it when the object goes.
struct ScratchFolder
{
    explicit ScratchFolder (const juce::String& prefix = "vantrel-test") : dir (makeScratchFolder (prefix)) {}
    ~ScratchFolder() { dir.deleteRecursively(); }

    ScratchFolder (const ScratchFolder&) = delete;
    ScratchFolder& operator= (const ScratchFolder&) = delete;

    // Writes a file of these bytes into the folder and returns it.
    juce::File write (const juce::String& name, const std::vector<std::uint8_t>& bytes) const
    {
        auto f = dir.getChildFile (name);
        f.replaceWithData (bytes.data(), bytes.size());
        return f;
    }

    juce::File dir;
};
} // namespace wave::test
