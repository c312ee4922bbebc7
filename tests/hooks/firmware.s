| A small stand-in for the master operating system: routines and tables at the addresses where
| OS 1.700 keeps them, so that the board's hooks and firmware-routine calls act on real code.
|
| Boot: set up the serial ports, VIA and the firmware's rings, run the initialisation-file
| script from the call at 0x1198, pass the voice-board loader stop at 0xB738 and serve:
| poll the MIDI ring and the key ring, and obey a command byte from the host.
|
| Private RAM used (all zero after a load):
|   0x60000  file handles by name index (long each)     0x60040  read destinations by name index
|   0x600F0  result log pointer                         0x60100  result log: D0 after each file call
|   0x61000, 0x62000, 0x63000, 0x64000                  what was read for name index 0..3
|   0x70000  file script (host), 4 bytes per step: op (1 open, 2 read, 3 close, 0 end), name, count.w
|   0x70200  command: 1 = count D0 down in the idle loop at 0x55C0, 2 = sit in the loop at 0xBDCC
|   0x70202  command argument (word)                    0x70204  program-change delay (DBRA count)
|   0x70210  idle loops left (long)                      0x70220  screen redraws (byte)
|   0x70230  bytes read while handling a program change: 0x148806, 0x14880D, 0x148824, 0x054B41
|   0x7023C  callback log pointer                        0x70240  callback log
|   0x70300  key bytes taken (long)                      0x70310  MIDI log pointer
|   0x70320  store-destination calls (byte)
|   0x72000  key log: each key byte taken
|   0x74000  sound log: for key byte k, byte k mod 256 of the sound edit record when it was taken
|   0x76000  MIDI log: every byte taken from the MIDI ring
        .include "../master/image_head.s"

        .org    0x10B6 - 0x1000
after_callback:                         | called by the panel stub after each callback
        addq.b  #1,0x056030             | screen state: a panel action's effects on it stay
        moveq   #'X',d7
        jmp     (callback_log).l

        .org    0x1100 - 0x1000
main:   jsr     (setup).l
        jmp     (initialisation_call).l

        .org    0x1198 - 0x1000
initialisation_call:
        jsr     (init_files).l          | 4EB9 0002 ....
        jmp     (0xB738).l

        .org    0x11E2 - 0x1000
after_voice_loader:
        jmp     (service).l

        .org    0x2000 - 0x1000
setup:  move.b  #3,0xB80001             | master reset of the three serial ports
        move.b  #3,0xBA0001
        move.b  #3,0xBC0001
        move.b  #0x7F,0xBE001D          | every VIA interrupt source off
        move.l  #0x0520D0,0x04DDA4      | MIDI ring
        move.l  #0x0520D0,0x04DDA8
        move.l  #0x055D00,0x055CE0      | key ring
        move.l  #0x055D00,0x055CE4
        move.l  #0x055840,0x0551F0      | panel event ring
        move.l  #0x055840,0x0551F4
        move.l  #0x0189C4,0x056BB0      | the performance screen is shown
        move.l  #0x70240,0x7023C
        move.l  #0x76000,0x70310
        rts

service:
        move.w  #0x2700,sr
service_loop:
        bsr     midi_poll
        bsr     key_poll
        move.b  0x70200,d0
        beq.s   service_loop
        clr.b   0x70200
        cmpi.b  #1,d0
        bne.s   1f
        move.w  0x70202,d0
        jmp     (0x55C0).l
1:      move.w  0x70202,d4
        jmp     (0xBDCC).l

| Takes one byte from the MIDI ring; a program change (0xC0) goes on to the handler at 0x8AC4
| with A2 just past its program number.
midi_poll:
        movea.l 0x04DDA8,a2
        cmpa.l  0x04DDA4,a2
        beq.s   9f
        move.b  (a2)+,d1
        bsr.s   midi_log
        bsr.s   midi_wrap
        move.l  a2,0x04DDA8
        cmpi.b  #0xC0,d1
        bne.s   9f
2:      cmpa.l  0x04DDA4,a2
        beq.s   2b
        move.b  (a2)+,d2
        move.b  d2,d1
        bsr.s   midi_log
        jmp     (0x8AC4).l
9:      rts

midi_wrap:
        cmpa.l  #0x0528D0,a2
        bne.s   1f
        movea.l #0x0520D0,a2
1:      rts

midi_log:
        movea.l 0x70310,a3
        move.b  d1,(a3)+
        move.l  a3,0x70310
        rts

| Takes one byte from the key ring and logs it with the sound-record byte it pairs with.
key_poll:
        movea.l 0x055CE4,a2
        cmpa.l  0x055CE0,a2
        beq.s   9f
        move.b  (a2)+,d1
        cmpa.l  #0x055E00,a2
        bne.s   1f
        movea.l #0x055D00,a2
1:      move.l  a2,0x055CE4
        move.l  0x70300,d2
        lea     0x72000,a3
        move.b  d1,(0,a3,d2.l)
        move.l  d2,d3
        andi.l  #0xFF,d3
        lea     0x105300,a3
        move.b  (0,a3,d3.l),d1
        lea     0x74000,a3
        move.b  d1,(0,a3,d2.l)
        addq.l  #1,0x70300
9:      rts

        .org    0x55C0 - 0x1000
idle_d0:
        dbra    d0,idle_d0
        move.w  d0,0x70210
        jmp     (service_loop).l

        .org    0x8AC4 - 0x1000
program_change:                         | D2 = program number, A2 just past it in the ring
        move.b  d2,d3
        jsr     (midi_wrap).l
        move.l  a2,0x04DDA8
        move.b  0x148806,0x70230
        move.b  0x14880D,0x70231
        move.b  0x148824,0x70232
        move.b  0x054B41,0x70233
        move.b  #0xEE,0xA00000          | draws while it works ...
        move.b  #0x20,0xBE0001          | ... and shows page 1
        move.w  0x70204,d0
1:      dbra    d0,1b
        andi.w  #0x7F,d3
        btst    #0,0x148820             | bank of the program
        beq.s   2f
        ori.w   #0x80,d3
2:      move.w  d3,0x054B40             | the current performance
        jmp     (0x8B58).l

        .org    0x8B58 - 0x1000
program_change_end:
        rts

        .org    0xA1CC - 0x1000
voice_loader:                           | acknowledges every board at once
        movem.l d0-d7/a0-a6,-(sp)
        moveq   #0,d0
        move.b  0x1050E5,d0
        lea     0x10508A,a0
        subq.w  #1,d0
        bmi.s   2f
1:      move.b  #1,(a0)+
        dbra    d0,1b
2:      movem.l (sp)+,d0-d7/a0-a6
        rts

        .include "../master/image_tail.s"

        .org    0xB738 - 0x1000
loader_stop:
        jmp     (service).l

        .org    0xBDCC - 0x1000
idle_d4:
        bra.s   idle_d4

        .org    0x013F78 - 0x1000
instrument_screen:
        move.b  #0x13,0xA00002
        rts

        .org    0x0189C4 - 0x1000
performance_screen:
        move.b  0x054B41,0xA00001       | the current performance's number on the screen
        addq.b  #1,0x70220
        move.b  #0x99,0x056000          | screen state that the board keeps across the call
        move.b  #0x42,0x0F8000          | the call's scratch area
        move.b  #0x40,0xBE0001          | page 2
        rts

        .org    0x018D6C - 0x1000
fader_redraw:                           | D0 = fader: its value into LCD byte 0x100 + fader
        lea     0x057088,a1
        move.b  (0,a1,d0.w),d1
        lea     0xA00100,a1
        move.b  d1,(0,a1,d0.w)
        move.b  #0x77,0x056010
        rts

        .org    0x020000 - 0x1000
| Runs the file script at 0x70000, or the built-in one when the host left none.
init_files:
        move.l  #0x60100,0x600F0
        move.l  #0x61000,0x60040
        move.l  #0x62000,0x60044
        move.l  #0x63000,0x60048
        move.l  #0x64000,0x6004C
        lea     0x70000,a4
        tst.b   (a4)
        bne.s   next_step
        lea     default_script,a4
next_step:
        move.b  (a4)+,d2
        beq.s   9f
        moveq   #0,d5
        move.b  (a4)+,d5
        lsl.w   #2,d5
        moveq   #0,d4
        move.w  (a4)+,d4
        cmpi.b  #1,d2
        beq.s   open_step
        cmpi.b  #2,d2
        beq.s   read_step
        lea     0x60000,a3
        move.l  (0,a3,d5.w),d0
        jsr     (0x02D234).l
        bra.s   log_step
open_step:
        lea     names,a3
        movea.l (0,a3,d5.w),a0
        jsr     (0x02D22C).l
        lea     0x60000,a3
        move.l  d0,(0,a3,d5.w)
        bra.s   log_step
read_step:
        lea     0x60000,a3
        move.l  (0,a3,d5.w),d0
        move.l  d4,d1
        lea     0x60040,a3
        movea.l (0,a3,d5.w),a0
        jsr     (0x02D23A).l
        lea     0x60040,a3
        add.l   d0,(0,a3,d5.w)
log_step:
        movea.l 0x600F0,a3
        move.l  d0,(a3)+
        move.l  a3,0x600F0
        bra.s   next_step
9:      rts

        .org    0x02850E - 0x1000
action_codes:                           | actions 0-7 own the action byte's bits; 69 and 72 step the disk menu
        .byte   0, 1, 2, 3, 4, 5, 6, 7
        .irp    a, 8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38
        .byte   \a + 0x20
        .endr
        .irp    a, 39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,55,56,57,58,59,60,61,62,63,64,65,66,67,68
        .byte   \a + 0x20
        .endr
        .byte   10, 0x66, 0x67, 11
        .irp    a, 73,74,75,76,77,78,79,80,81,82,83,84,85,86
        .byte   \a + 0x20
        .endr

        .org    0x028704 - 0x1000
pot_slots:                              | pot p edits slot p; pot 64 none
        .irp    p, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
        .byte   \p
        .endr
        .irp    p, 32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,55,56,57,58,59,60,61,62,63
        .byte   \p
        .endr
        .byte   0x80

        .org    0x02D22C - 0x1000
file_open:                              | the firmware's own disk routines: nothing on this disk
        moveq   #-1,d0
        rts
        .org    0x02D234 - 0x1000
file_close:
        moveq   #-1,d0
        rts
        .org    0x02D23A - 0x1000
file_read:
        moveq   #-1,d0
        rts

        .org    0x02DCAA - 0x1000
disk_forward:
        moveq   #'F',d7
        jmp     (callback_log).l
        .org    0x02DCE6 - 0x1000
disk_back:
        moveq   #'R',d7
        jmp     (callback_log).l

        .org    0x030000 - 0x1000
callback_log:
        movea.l 0x7023C,a5
        move.b  d7,(a5)+
        move.l  a5,0x7023C
        rts
callback_a:
        moveq   #'A',d7
        jmp     (callback_log).l
callback_b:
        moveq   #'B',d7
        jmp     (callback_log).l
page_back:
        moveq   #'P',d7
        jmp     (callback_log).l
page_next:
        moveq   #'N',d7
        jmp     (callback_log).l
store_destination:                      | D0 = the new destination
        move.w  d0,0x04B1B2
        addq.b  #1,0x70320
        rts
store_elsewhere:                        | returns without taking the destination
        addq.b  #1,0x70320
        rts
never_returns:
        bra.s   never_returns
slow_callback:                          | about 2,000,000 cycles (18 per round), then logs 'S'
        move.l  #111111,d6
1:      subq.l  #1,d6
        bne.s   1b
        moveq   #'S',d7
        jmp     (callback_log).l

        .even
names:  .long   name_sound, name_performance, name_longer, name_other
name_sound:       .asciz "INIT.SND"
name_performance: .asciz "Init.Pfm"
name_longer:      .asciz "INIT.SNDX"
name_other:       .asciz "init.dat"
        .even
default_script:
        .byte   1, 0
        .word   0
        .byte   2, 0
        .word   256
        .byte   3, 0
        .word   0
        .byte   1, 1
        .word   0
        .byte   2, 1
        .word   512
        .byte   3, 1
        .word   0
        .byte   0, 0
        .word   0

        .org    0x031000 - 0x1000
| Writes nearly the whole call window twice, long by long, and leaves a mark outside it.
fill_window:
        move.l  #0x11111111,d1
        bsr.s   1f
        move.l  #0x22222222,d1
        bsr.s   1f
        move.b  #0x33,0x07F200
        rts
1:      lea     0x0F0100,a1
        move.w  #(0xFE00 - 0x100) / 4 - 1,d2
2:      move.l  d1,(a1)+
        dbra    d2,2b
        rts
