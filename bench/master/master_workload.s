| A master image for timing the board: VIA timer 1 free-running at 1 kHz (latch 1598, a period of
| 16,000 CPU cycles) with a level-2 handler that acknowledges it and counts ticks, and a main
| loop that copies and sums a RAM buffer, polls the panel and writes the LCD, as a firmware does
| between ticks.
        .text
        jmp     (cold_start).l          | 4EF9 0000 100C
        jmp     (warm_start).l          | 4EF9 0000 1050
cold_start:
        jmp     (main).l
        .org    0x50
warm_start:
        jmp     (main).l

        .equ    via_t1cl, 0xBE0009
        .equ    via_t1ch, 0xBE000B
        .equ    via_acr,  0xBE0017
        .equ    via_ier,  0xBE001D
        .equ    ticks,    0x600

main:   move.l  #timer_interrupt,0x68
        move.b  #0x40,via_acr           | free-running
        move.b  #0xC0,via_ier
        move.b  #0x3E,via_t1cl          | latch 0x063E = 1598
        move.b  #0x06,via_t1ch
        move.w  #0x2000,sr

loop:   lea     0x20000,a0
        lea     0x24000,a1
        moveq   #0,d2
        move.w  #255,d0
copy:   move.l  (a0)+,d1
        add.l   d1,d2
        move.l  d1,(a1)+
        dbra    d0,copy
        move.l  d2,0x700
        move.b  0x980003,d3             | switch matrix
        move.b  d3,0xA00000             | LCD video RAM
        addq.l  #1,0x704
        bra.s   loop

timer_interrupt:
        tst.b   via_t1cl
        addq.l  #1,ticks
        rte

        .org    41518
        .fill   512, 1, 0x5A
        .fill   256, 1, 0x3C
