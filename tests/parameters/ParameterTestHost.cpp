#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

namespace
{

// The parameter tree starts a timer and posts change messages, so the tests run with a message
// manager in place (on the test thread, which therefore counts as the message thread).
class JuceEnvironment final : public ::testing::Environment
{
public:
    void SetUp() override { juce::initialiseJuce_GUI(); }
    void TearDown() override { juce::shutdownJuce_GUI(); }
};

[[maybe_unused]] const auto* const juceEnvironment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment);

} // namespace
