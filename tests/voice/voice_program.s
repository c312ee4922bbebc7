| A small voice-board program for the board runtime's tests, in the shape the loader expects:
| the body starts with the stack pointer 0x8FFE and the program counter 0x400 (the tests put a
| 32-byte header in front of it).
|
| It learns its board number from the status byte at 0x800001 (bit b clear on board b), keeps
| it in local RAM, counts the 1 kHz timer interrupts, and then plays the hand-shake through the
| mailbox bytes in the shared RAM:
|   after 3 ticks       ready byte 0x105086+b := 0xFF, then waits for the master's
|                       acknowledgement byte 0x10508A+b to become non-zero;
|   2 ticks after that  control-page word 0x980012 := 4, service byte 0x10508E+b := 0xFF,
|                       and the service loop.
|
| Local RAM:  0x2000  board number (byte)
|             0x2004  timer ticks (long)
| Shared RAM: 0x106000 + 4b  timer ticks (long), where the test can see every board's count

        .text
        .org    0
        .long   0x00008FFE
        .long   start
        .org    0x68
        .long   tick                    | level 2 autovector: the board timer

        .org    0x400
start:  move.w  #0x2700,%sr
        move.b  (0x800001).l,%d0
        not.b   %d0                     | now only bit b is set
        moveq   #0,%d7
        btst    #0,%d0
        bne.s   found
        moveq   #1,%d7
        btst    #1,%d0
        bne.s   found
        moveq   #2,%d7
found:  move.b  %d7,(0x2000).l
        clr.l   (0x2004).l
        lea     (0x105086).l,%a1
        adda.w  %d7,%a1                 | ready byte
        lea     (0x10508A).l,%a2
        adda.w  %d7,%a2                 | acknowledgement byte
        lea     (0x10508E).l,%a3
        adda.w  %d7,%a3                 | service byte
        move.w  %d7,%d0
        lsl.w   #2,%d0
        lea     (0x106000).l,%a4
        adda.w  %d0,%a4                 | shared tick counter
        clr.l   (%a4)
        move.w  #0x2000,%sr             | let the timer in

        moveq   #3,%d1
        bsr.s   waitTicks
        st      (%a1)
waitAck:
        tst.b   (%a2)
        beq.s   waitAck

        moveq   #2,%d1
        bsr.s   waitTicks
        move.w  #4,(0x980012).l
        st      (%a3)
service:
        bra.s   service

| Waits until D1 more timer ticks have been counted.
waitTicks:
        move.l  (0x2004).l,%d2
        add.l   %d1,%d2
1:      cmp.l   (0x2004).l,%d2
        bhi.s   1b
        rts

tick:   addq.l  #1,(0x2004).l
        addq.l  #1,(%a4)
        rte
