| The start of every test image: the cold-start and warm-start jumps the board checks, with the
| cold-start entry at 0x100C and the warm-start entry at 0x1050.
        .text
        jmp     (cold_start).l          | 4EF9 0000 100C
        jmp     (warm_start).l          | 4EF9 0000 1050
cold_start:
        jmp     (main).l
        .org    0x50
warm_start:
        jmp     (main).l
