| Stops at once and waits for an interrupt that never comes: the processor uses up every
| cycle budget exactly.
        .include "image_head.s"
main:   stop    #0x2700
        bra.s   main
        .include "image_tail.s"
