// The digest of the decoded factory tables, as the build was given it (the CMake cache variable
// VANTREL_FACTORY_TABLES_SHA256, written into KnownDigests.inc in the build folder). This file
// holds nothing else, so that a program built for a test can link a copy compiled with another
// digest in its place.

#include "dsp/WaveFactoryRom.h"

#include "KnownDigests.inc"

namespace wave::dsp
{
const char* const WaveFactoryRom::knownDecodedSha256 = VANTREL_KNOWN_FACTORY_TABLES_SHA256;
} // namespace wave::dsp
