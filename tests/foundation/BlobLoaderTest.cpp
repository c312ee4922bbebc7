#include "TestBlobs.h"

#include <gtest/gtest.h>

// The assembled image must hold exactly the machine code of the source, placed from the image's
// load address 0x1000: absolute jumps resolve to that address and `.org` pads with zeros.
TEST (M68kBlob, AssemblesToTheExpectedBytes)
{
    const auto blob = wave::test::loadBlob ("tiny_program");
    const std::vector<std::uint8_t> code {
        0x4E, 0xF9, 0x00, 0x00, 0x10, 0x0C, // jmp 0x100C
        0x4E, 0xF9, 0x00, 0x00, 0x10, 0x0C, // jmp 0x100C
        0x70, 0x05,                         // moveq #5,d0
        0x53, 0x80,                         // subq.l #1,d0
        0x66, 0xFC,                         // bne.s loop
        0x4E, 0x72, 0x27, 0x00,             // stop #0x2700
    };

    ASSERT_EQ (blob.size(), 0x22u);
    EXPECT_TRUE (std::equal (code.begin(), code.end(), blob.begin()));
    for (std::size_t i = code.size(); i < 0x20; ++i)
        EXPECT_EQ (blob[i], 0) << "padding at offset " << i;
    EXPECT_EQ (blob[0x20], 0xCA);
    EXPECT_EQ (blob[0x21], 0xFE);
}
