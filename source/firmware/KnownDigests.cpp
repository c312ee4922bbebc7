// The digests of the genuine OS 1.700 pair, as the build was given them (the CMake cache
// variables VANTREL_MASTER_SHA256 and VANTREL_VOICE_SHA256, checked when configuring and written
// into KnownDigests.inc in the build folder). This file holds nothing else, so that a program
// built for a test can link a copy compiled with other digests in its place.

#include "firmware/FirmwareBundle.h"

#include "KnownDigests.inc"

namespace wave::firmware
{
const char* const Bundle::knownMasterSha256 = VANTREL_KNOWN_MASTER_SHA256;
const char* const Bundle::knownVoiceSha256 = VANTREL_KNOWN_VOICE_SHA256;
} // namespace wave::firmware
