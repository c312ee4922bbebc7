| The end of every test image: the default performance and sound edit records at the offsets
| where the operating system keeps them, which also brings the image to its minimum size.
        .org    41518
performance_record:
        .byte   0x50, 0x46, 0x4D, 0x01
        .fill   508, 1, 0x5A
sound_record:
        .byte   0x53, 0x4E, 0x44, 0x02
        .fill   252, 1, 0x3C
image_end:
