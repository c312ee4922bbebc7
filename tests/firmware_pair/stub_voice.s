| Test voice-board program: the partner of stub_master.s, in the shape of an OS 1.700 wdv.sys. The
| file is exactly 12,840 bytes: a 32-byte header that begins 01 02, then the body the board loads
| at local address 0 (stack pointer 0x8FFE, program counter 0x400). The code is position
| independent, so the labels hold body addresses whatever the assembler's load address.
|
| On each board b (bit b clear in the status byte 0x800001) it counts the 1 kHz timer interrupts
| and plays the OS 1.700 hand-shake through the shared mailbox:
|   after 3 ticks       ready byte 0x105086+b := 0xFF, then waits for the master's acknowledgement
|                       0x10508A+b to become non-zero (the master's voice loader sets it);
|   2 ticks later       control-page word 0x980012 := 4, service byte 0x10508E+b := 0xFF, and the
|                       service loop, which sleeps in STOP between ticks.
|
| Local RAM:  0x2000 board number (byte), 0x2004 timer ticks (long), 0x2008 service passes (long)
| Shared RAM: 0x106000 + 4b  the board's timer ticks (long), 0x106010 + 4b  its service passes
|             (long): what the host sees of a board stepping

        .equ    BODY, 32                | where the body starts in the file

        .text
header:
        .byte   0x01, 0x02
        .ascii  "VANTREL TEST VOICE BOARD"
        .fill   BODY - 26, 1, 0

body:
        .long   0x00008FFE              | initial stack pointer
        .long   0x00000400              | initial program counter
        .org    BODY + 0x68
        .long   tick - body             | level 2 autovector: the board timer

        .org    BODY + 0x400
start:  move.w  #0x2700,sr
        move.b  (0x800001).l,d0
        not.b   d0                      | now only bit b is set
        moveq   #0,d7
        btst    #0,d0
        bne.s   found
        moveq   #1,d7
        btst    #1,d0
        bne.s   found
        moveq   #2,d7
found:  move.b  d7,(0x2000).l
        clr.l   (0x2004).l
        clr.l   (0x2008).l
        lea     (0x105086).l,a1
        adda.w  d7,a1                   | ready byte
        lea     (0x10508A).l,a2
        adda.w  d7,a2                   | acknowledgement byte
        lea     (0x10508E).l,a3
        adda.w  d7,a3                   | service byte
        move.w  d7,d0
        lsl.w   #2,d0
        lea     (0x106000).l,a4
        adda.w  d0,a4                   | shared tick counter
        lea     (0x106010).l,a5
        adda.w  d0,a5                   | shared pass counter
        clr.l   (a4)
        clr.l   (a5)
        move.w  #0x2000,sr              | let the timer in

        moveq   #3,d1
        bsr.s   waitTicks
        st      (a1)
waitAck:
        tst.b   (a2)
        beq.s   waitAck

        moveq   #2,d1
        bsr.s   waitTicks
        move.w  #4,(0x980012).l
        st      (a3)
service:
        stop    #0x2000                 | sleeps until the next tick
        addq.l  #1,(0x2008).l
        addq.l  #1,(a5)
        bra.s   service

| Waits until D1 more timer ticks have been counted.
waitTicks:
        move.l  (0x2004).l,d2
        add.l   d1,d2
1:      cmp.l   (0x2004).l,d2
        bhi.s   1b
        rts

tick:   addq.l  #1,(0x2004).l
        addq.l  #1,(a4)
        rte

        .org    12839                   | the size of an OS 1.700 voice image
        .byte   0
