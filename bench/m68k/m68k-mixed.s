| A mixed 68000 workload for timing the interpreter, loaded at address 0 of a 1 MiB RAM.
|
| The main loop runs, in turn, the kinds of work a firmware does between interrupts:
|   - a block copy of 256 bytes, long by long (MOVE.L (An)+,(An)+ in a DBRA loop), and a
|     shorter one byte by byte;
|   - a checksum of the copy in a counted loop;
|   - word multiplies and divides, signed and unsigned (MULU, MULS, DIVU, DIVS);
|   - a subroutine call (BSR and JSR) whose callee saves and restores its registers with MOVEM;
|   - shifts and rotates by constant and register counts (LSL, LSR, ASL, ASR, ROL, ROR).
| Interrupt level 2 (its autovector at 0x68) runs a short handler that counts its calls in the
| long at 0x30000 and touches a little state, as a timer tick does; the line is level-triggered
| and never acknowledged here, so the handler runs again after each RTE while the line stays up.
|
| Memory map: program from 0, source block at 0x10000, destination at 0x11000, results at
| 0x20000, interrupt counter at 0x30000, main-loop passes at 0x30008, stack below 0x80000.

        .equ    source,      0x10000
        .equ    destination, 0x11000
        .equ    results,     0x20000
        .equ    counter,     0x30000
        .equ    passes,      0x30008
        .equ    stack_top,   0x80000

        .text
        .org    0
        .long   stack_top               | reset stack pointer
        .long   start                   | reset program counter

        .org    0x68
        .long   level2                  | autovector of interrupt level 2

        .org    0x400
start:
| Fill the source block with a pattern so the copies and sums see changing data.
        lea     (source).l,a0
        move.l  #0x13579BDF,d0
        move.w  #63,d1
fill:   move.l  d0,(a0)+
        rol.l   #5,d0
        addi.l  #0x01010101,d0
        dbra    d1,fill
        moveq   #0,d7                   | pass counter
        move.w  #0x2000,sr              | supervisor, interrupts at every level

main_loop:
| Block copy, long by long: 64 longs.
        lea     (source).l,a0
        lea     (destination).l,a1
        moveq   #63,d0
copy_long:
        move.l  (a0)+,(a1)+
        dbra    d0,copy_long

| Block copy, byte by byte: 32 bytes into the second half of the destination.
        lea     (source).l,a0
        lea     (destination+0x100).l,a1
        moveq   #31,d0
copy_byte:
        move.b  (a0)+,(a1)+
        dbra    d0,copy_byte

| Counted loop: a word checksum of the copy.
        lea     (destination).l,a0
        moveq   #0,d1
        move.w  #127,d0
sum:    add.w   (a0)+,d1
        dbra    d0,sum
        move.w  d1,(results).l

| Multiplies and divides on values taken from the data.
        lea     (source).l,a0
        moveq   #7,d0
arith:  move.w  (a0)+,d2
        move.w  (a0)+,d3
        mulu.w  d2,d3                   | 32-bit product
        move.w  d2,d4
        muls.w  #-1234,d4
        ori.w   #1,d2                   | never zero as a divisor
        divu.w  d2,d3                   | may overflow: V set, D3 unchanged
        ext.l   d4
        divs.w  #37,d4
        add.l   d3,d4
        move.l  d4,(results+4).l
        dbra    d0,arith

| Calls: one near, one far, each saving and restoring registers with MOVEM.
        move.l  d7,d0
        bsr.s   mix
        move.l  d0,(results+8).l
        jsr     (mix).l
        move.l  d0,(results+12).l

| Shifts and rotates by constant and register counts.
        move.l  (source).l,d1
        move.l  d7,d2
        andi.w  #15,d2                  | a count of 0 to 15
        lsl.l   #3,d1
        lsr.w   d2,d1
        asl.l   #2,d1
        asr.l   d2,d1
        rol.w   #4,d1
        ror.l   d2,d1
        swap    d1
        move.l  d1,(results+16).l

        addq.l  #1,d7
        move.l  d7,(passes).l
        bra     main_loop

| Mixes D0 with a few constants; every other register is left as it was.
mix:    movem.l d1-d6/a0-a2,-(sp)
        move.l  d0,d1
        lsl.l   #7,d1
        eor.l   d1,d0
        move.l  d0,d2
        moveq   #9,d3
        lsr.l   d3,d2
        eor.l   d2,d0
        lea     (results+32).l,a0
        move.l  d0,(a0)
        movem.l (sp)+,d1-d6/a0-a2
        rts

| Level-2 handler: counts the tick and advances a small phase accumulator.
level2: movem.l d0/a0,-(sp)
        addq.l  #1,(counter).l
        lea     (counter+4).l,a0
        move.w  (a0),d0
        addi.w  #0x0123,d0
        move.w  d0,(a0)
        movem.l (sp)+,d0/a0
        rte
