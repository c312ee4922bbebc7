| Programs VIA timer 1 from a configuration the host leaves in RAM before the first cycle and
| counts the level-2 interrupts it raises:
|   0x0500  auxiliary control register (bit 6: free-running)
|   0x0501  latch low byte,  0x0502  latch high byte
|   0x0600  interrupt count (long)
        .include "image_head.s"
        .equ    via_t1cl, 0xBE0009
        .equ    via_t1ch, 0xBE000B
        .equ    via_acr,  0xBE0017
        .equ    via_ier,  0xBE001D

main:   move.l  #timer_interrupt,0x68   | level-2 autovector
        move.b  0x500,via_acr
        move.b  #0xC0,via_ier           | enable the timer 1 interrupt
        move.b  0x501,via_t1cl
        move.b  0x502,via_t1ch          | loads the counter and starts the timer
        move.w  #0x2000,sr              | accept interrupts
idle:   bra.s   idle

timer_interrupt:
        tst.b   via_t1cl                | acknowledges the interrupt
        addq.l  #1,0x600
        rte
        .include "image_tail.s"
