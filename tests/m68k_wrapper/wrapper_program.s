| Small programs for the 68000 wrapper's tests, loaded at address 0. Each test starts the
| processor at one of the entry points below (their addresses are fixed with .org so the tests
| can name them).
        .text
        .org    0
        .long   0x00008000              | reset stack pointer
        .long   idle                    | reset program counter

| Autovectors of interrupt levels 1-7: each handler records its level at 0x3000 and stays put
| with the mask raised to its own level.
        .org    0x64
        .long   level1, level2, level3, level4, level5, level6, level7

| 0x400: interrupts enabled, A0 loaded, then a loop on its own program counter at 0x410.
        .org    0x400
idle:   move.w  #0x2000,%sr
        lea     (0x1234).l,%a0
        bra.s   idle_loop
        .org    0x410
idle_loop:
        bra.s   idle_loop

| 0x500: a long read and a long write at the top of the 24-bit address space, then the loop.
        .org    0x500
wrap:   move.l  (0xFFFFFE).l,%d1
        move.l  %d1,(0xFFFFFE).l
        jmp     (idle_loop).l

| 0x600: calls the subroutine at 0x700 and stores what it returns in D0 at 0x3004.
        .org    0x600
call:   jsr     (subroutine).l
        move.l  %d0,(0x3004).l
        jmp     (idle_loop).l

        .org    0x700
subroutine:
        move.l  #0xDEAD,(0x3008).l      | only when the subroutine really runs
        moveq   #0,%d0
        rts

| 0x800: counts in D0, adds D1 to D2 and stores D2 at 0x3010, forever.
        .org    0x800
count:  addq.l  #1,%d0
        add.l   %d1,%d2
        move.l  %d2,(0x3010).l
        bra.s   count

        .org    0x900
level1: move.b  #1,(0x3000).l
1:      bra.s   1b
level2: move.b  #2,(0x3000).l
2:      bra.s   2b
level3: move.b  #3,(0x3000).l
3:      bra.s   3b
level4: move.b  #4,(0x3000).l
4:      bra.s   4b
level5: move.b  #5,(0x3000).l
5:      bra.s   5b
level6: move.b  #6,(0x3000).l
6:      bra.s   6b
level7: move.b  #7,(0x3000).l
7:      bra.s   7b

| 0xA00: divides 0 by 1 over and over, 136 cycles an instruction.
        .org    0xA00
divide: moveq   #0,%d0
        moveq   #1,%d1
1:      divu.w  %d1,%d0
        bra.s   1b
