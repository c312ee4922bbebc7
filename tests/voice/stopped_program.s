| A voice-board program that stops at once with every interrupt masked: the processor then only
| burns cycles, so the board runs exactly the cycles it is asked to.
        .text
        .org    0
        .long   0x00008FFE
        .long   start
        .org    0x400
start:  stop    #0x2700
        bra.s   start
