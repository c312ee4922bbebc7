| Test master operating system: a stand-in for the OS 1.700 master image with everything the host
| relies on at the addresses where OS 1.700 keeps it, so that the master runtime's hooks and
| routine calls and the processor's reads and writes act on live firmware. Assembled at 0x1000;
| the image is exactly 302,768 bytes, carries "WAVE Operating System" and "1.700", and so classes
| as a recognised 1.700 pair with tests/firmware_pair/stub_voice.s (and as verified when a test
| supplies its digests).
|
| Variants, assembled from this source by a file that defines the symbol and includes it:
|   MOVED_PROGRAM_CHANGE  the program-change handler lies at 0x9AC4/0x9B58, where OS 1.700 has
|                         none (stub_master_moved.s)
|   VERSION_1680          the start-up text carries "1.680" instead of "1.700"; with the moved
|                         handler, a stand-in for another operating system (stub_master_1680.s)
|
| Boot: cold start 0x100C -> set up the serial ports, VIA (timer 1 free-running every 25 ms, level 2),
| the MIDI, key and panel rings, the record variables and the play screen -> call the
| initialisation routine from 0x1198 (reads INIT.SND into the sound edit record 0x105300 and
| INIT.PFM into the performance edit record 0x105400 through the file routines 0x2D22C/0x2D23A/
| 0x2D234) -> pass the loader stop 0xB738 -> service loop. The voice-board loader at 0xA1CC
| acknowledges every board whose ready byte 0x105086+b is 0xFF and returns (to 0x11E2 when the
| host's hand-over called it), from where the service loop runs.
|
| Service loop, one pass: take every MIDI byte from the ring (logged with its time stamp; a
| program change on channel 1 goes through the handler at 0x8AC4/0x8B58; a SysEx
| F0 7D 56 cmd args.. F7 runs a host command), every key byte, every panel event (unless frozen),
| the switch-matrix edges, the host command mailbox, one step (at most one sector) of a disk read,
| re-resolve the current records, mirror LED 63 from sound byte 23 bit 0, then idle in the DBRA
| loop at 0x55C0.
|
| Time stamps: cycles since the stub started its VIA timer, modulo 2^32:
| (cycles at the last tick) + 400,000 - 10 x (VIA clocks left), exact to 10 cycles at the start of
| the 68000 time slice in which the byte was taken (the VIA stands still inside a slice, and slices
| end only at the host's stretch ends and at timer ticks). A byte pushed between two stretches is
| therefore stamped with the time of the push, unless a tick falls between the push and the pass
| that takes it (a pass takes about 5,000 cycles; the long timer period keeps that rare). Read
| only with interrupts enabled, so that reading T1C-L never swallows a tick.
|
| Firmware RAM of OS 1.700 kept here (see the runtime for their meaning):
|   0x04B1B2 store destination          0x04DDA4/A8 MIDI ring write/read   0x0520D0-0x0528CF ring
|   0x054B40 current performance        0x054FBF floppy interrupt flag (cleared after a read)
|   0x0551F0/F4 panel ring read/write   0x055840-0x055B3F panel ring
|   0x055CE0/E4 key ring write/read     0x055CF4 key flag   0x055D00-0x055DFF key ring
|   0x056074+16s slot descriptor ptrs   0x056618+16k panel descriptors k = 0..31 (c1, c2)
|   0x056BB0 screen redraw routine      0x056C98+s slot values   0x056ED8 editing-selected flag
|   0x056ED9 action byte                0x056EE8/9/A screen letter, edit page, edit target
|   0x057030 store routine pointer      0x057088+f fader values   0x058F78+k keyboard buttons
|   0x058FE4 key latch (6 bytes)        0x058FEA bits 0/1: switch 70/71 taken   0x059869 Shift
|   shared: 0x105184 performance in the edit copy (0xFFFF none), 0x105186+2k edit slot sound
|   numbers (0x8000 empty), 0x105300 sound edit record, 0x105400 performance edit record,
|   0x105600 performance edit copy, 0x105800+0x100k edit slots, 0x108000/0x118000 sound banks,
|   0x128000 performance banks, 0x105086/8A/8E+b voice mailbox.
|
| Private RAM of the stub (all zero after a load; offsets from STUB = 0x060000):
|   +0x00 long  'VTFW' once set up            +0x04 long  service passes
|   +0x08 long  timer ticks                   +0x0C long  cycles at the last tick
|   +0x10 long  boot flags: 1 set up, 2 both init files read, 4 service reached, 8 loader ran
|   +0x14 long  INIT.SND bytes read (last)    +0x18 long  INIT.PFM bytes read (last)
|   +0x1C long  initialisation runs           +0x20 long  loader runs
|   +0x24 long  boards acknowledged (last)    +0x28 long  calls of 0x10B6
|   +0x2C long  screen redraws                +0x30 long  current performance record address (0 none)
|   +0x34 long  current sound record address (0 none)
|   +0x38 word  current performance number    +0x3A byte  current instrument (0..7)
|   +0x3B byte  keyboard octave shift (-1..1) +0x3C byte  screen shown   +0x3D byte  screen argument
|   +0x3E word  69/72 step count (signed)
|   +0x40 byte  mailbox command (0 none; cleared when done)   +0x41 byte  its status (1 ok, 0xFF failed)
|   +0x42 word  argument 0  +0x44 argument 1  +0x46 argument 2  +0x48 argument 3
|   +0x4C long  mailbox commands done         +0x50 byte  panel ring frozen
|   +0x54 long  panel events taken            +0x58 long  key bytes taken
|   +0x5C long  MIDI bytes taken              +0x60 byte  disk state: 0 idle, 1 reading, 2 done, 3 failed
|   +0x64 long  disk bytes still to read      +0x68 long  disk bytes read
|   +0x6C long  disk byte sum                 +0x70 7 bytes disk result ST0 ST1 ST2 C H R N
|   +0x78 long  disk buffer pointer           +0x80 8 words  LED latch shadow
|   +0x90 8 words  switch matrix as last seen +0xA0 16 words encoder sums by id 0..15 (signed)
|   +0xC0 byte  MIDI running status           +0xC1 byte  SysEx length (0xFF: not in SysEx)
|   +0xC4 16 bytes SysEx buffer               +0xD4 byte  SysEx command status  +0xD8 long SysEx commands done
|   +0xDC 4 words  arguments of the last SysEx command
|   +0xE4 long  store-destination calls       +0xE8 long  fader redraws
|   +0xEC word  disk-menu cursor (signed)     +0xEE word  edit indicator selected (0xFFFF none)
|   +0xF0 long  program changes handled       +0xF4 4 bytes read during a program change:
|                                                          0x148806, 0x14880D, 0x148824, 0x054B41
|   +0x100 128 bytes  switch ignored by id (non-zero: taken from the ring and dropped)
|   +0x180 8 bytes    scratch of print_number
|   +0x200 128 bytes  presses of each ignored switch taken and dropped (wrapping at 256)
|   0x061000  panel event log: 1024 x (type, id, value, source 0 ring / 1 matrix), wrapping
|   0x062000  key log: 4096 bytes, wrapping
|   0x070000  MIDI log: 8192 x 8 bytes (stamp long, byte, 0, 0, 0), wrapping
|   0x080000-0x0BFFFF  disk read buffer (bytes beyond 256 KiB are counted, not kept)

        .equ    STUB,           0x060000
        .equ    S_MAGIC,        0x00
        .equ    S_PASSES,       0x04
        .equ    S_TICKS,        0x08
        .equ    S_TICK_CYCLES,  0x0C
        .equ    S_BOOT,         0x10
        .equ    S_INIT_SOUND,   0x14
        .equ    S_INIT_PERF,    0x18
        .equ    S_INIT_RUNS,    0x1C
        .equ    S_LOADER_RUNS,  0x20
        .equ    S_LOADER_ACKS,  0x24
        .equ    S_AFTER_CALLS,  0x28
        .equ    S_REDRAWS,      0x2C
        .equ    S_PERF_PTR,     0x30
        .equ    S_SOUND_PTR,    0x34
        .equ    S_PERF_NUM,     0x38
        .equ    S_INSTRUMENT,   0x3A
        .equ    S_OCTAVE,       0x3B
        .equ    S_SCREEN,       0x3C
        .equ    S_SCREEN_ARG,   0x3D
        .equ    S_STEPS,        0x3E
        .equ    S_CMD,          0x40
        .equ    S_CMD_STATUS,   0x41
        .equ    S_ARGS,         0x42
        .equ    S_CMD_DONE,     0x4C
        .equ    S_FROZEN,       0x50
        .equ    S_PANEL_COUNT,  0x54
        .equ    S_KEY_COUNT,    0x58
        .equ    S_MIDI_COUNT,   0x5C
        .equ    S_DISK_STATE,   0x60
        .equ    S_DISK_LEFT,    0x64
        .equ    S_DISK_READ,    0x68
        .equ    S_DISK_SUM,     0x6C
        .equ    S_DISK_RESULT,  0x70
        .equ    S_DISK_BUFFER,  0x78
        .equ    S_LEDS,         0x80
        .equ    S_MATRIX,       0x90
        .equ    S_ENCODERS,     0xA0
        .equ    S_RUNNING,      0xC0
        .equ    S_SYSEX_LEN,    0xC1
        .equ    S_SYSEX,        0xC4
        .equ    S_SYSEX_STATUS, 0xD4
        .equ    S_SYSEX_DONE,   0xD8
        .equ    S_SYSEX_ARGS,   0xDC
        .equ    S_STORE_CALLS,  0xE4
        .equ    S_FADER_DRAWS,  0xE8
        .equ    S_DISK_CURSOR,  0xEC
        .equ    S_EDIT,         0xEE
        .equ    S_PROGRAMS,     0xF0
        .equ    S_SELECT_READS, 0xF4
        .equ    S_IGNORE,       0x100
        .equ    S_IGNORED_PRESSES, 0x200

        .equ    PANEL_LOG,      0x061000
        .equ    KEY_LOG,        0x062000
        .equ    MIDI_LOG,       0x070000
        .equ    DISK_BUFFER,    0x080000
        .equ    DISK_BUFFER_END, 0x0C0000

        .equ    MAGIC,          0x56544657      | 'VTFW'
        .equ    TIMER_PERIOD,   400000          | cycles: latch 39998 (0x9C3E) * 10 + 20
        .equ    IDLE_COUNT,     24              | DBRA rounds of the idle loop per pass

| Host commands (mailbox at STUB+0x40, or SysEx F0 7D 56 cmd (a0hi a0lo) .. F7, 14-bit arguments).
        .equ    CMD_SELECT_PERFORMANCE, 1       | a0 = performance 0..255
        .equ    CMD_POKE_SOUND,         2       | a0 = byte 0..255 of the current sound record, a1 = value
        .equ    CMD_POKE_PERFORMANCE,   3       | a0 = byte 0..511 of the current performance record, a1 = value
        .equ    CMD_TOGGLE_GLIDE,       4       | flips bit 0 of byte 238 of the current sound record
        .equ    CMD_READ_SECTORS,       5       | a0 = cylinder, a1 = head, a2 = first sector, a3 = count
        .equ    CMD_SHOW_SCREEN,        6       | a0 = screen, a1/a2 = its arguments
        .equ    CMD_SET_LED,            7       | a0 = LED 0..127, a1 = lit
        .equ    CMD_IGNORE_SWITCH,      8       | a0 = switch 0..127, a1 = ignored
        .equ    CMD_FREEZE_PANEL,       9       | a0 = non-zero: leave the panel ring alone
        .equ    CMD_SELECT_INSTRUMENT,  10      | a0 = instrument 0..7 of the current performance
        .equ    CMD_BUSY,               11      | a0 = about a0 x 1,000 cycles without looking at any input
        .equ    CMD_CLEAR_LOGS,         12      | MIDI, key and panel logs start again
        .equ    CMD_WRITE_CALIBRATION,  13      | filter calibration code of voice v := a0 + v x a1 (12 bits)
        .equ    CMD_LAST,               13

| Screens of CMD_SHOW_SCREEN and of the mode switches.
        .equ    SCREEN_PLAY,            0       | the performance screen (0x0189C4)
        .equ    SCREEN_INSTRUMENT,      1       | instrument edit page a1 (0..3) of target a2 (0x013F78, 'I')
        .equ    SCREEN_INSTRUMENT_KEYS, 2       | the same with the instrument-screen callbacks in descriptors 0 and 7
        .equ    SCREEN_SUB,             3       | a sub-screen: descriptors 17 and 18 differ
        .equ    SCREEN_BANK_INSTALL,    4       | the bank-install screen (0x1F494 / 0x1F488 in descriptors 17 / 18)
        .equ    SCREEN_DISK,            5       | the disk menu (0x2DCE6 / 0x2DCAA in descriptors 10 / 11)
        .equ    SCREEN_PAGE,            6       | a page of mode or edit switch a1
        .equ    SCREEN_LAST,            6

| Devices.
        .equ    LCD,            0xA00000
        .equ    LED_LATCH,      0x9A0000
        .equ    SWITCHES,       0x980000
        .equ    FDC_STATUS,     0xA80009
        .equ    FDC_DATA,       0xA8000B
        .equ    FDC_TC,         0xA8002B
        .equ    VIA_ORB,        0xBE0001
        .equ    VIA_ORA,        0xBE0003
        .equ    VIA_DDRB,       0xBE0005
        .equ    VIA_T1CL,       0xBE0009
        .equ    VIA_T1CH,       0xBE000B
        .equ    VIA_T1LL,       0xBE000D
        .equ    VIA_ACR,        0xBE0017
        .equ    VIA_IER,        0xBE001D

| Firmware variables.
        .equ    STORE_DESTINATION, 0x04B1B2
        .equ    MIDI_WRITE,     0x04DDA4
        .equ    MIDI_READ,      0x04DDA8
        .equ    MIDI_RING,      0x0520D0
        .equ    MIDI_RING_END,  0x0528D0        | one past the last byte
        .equ    CURRENT_PERF,   0x054B40
        .equ    FLOPPY_FLAG,    0x054FBF
        .equ    PANEL_READ,     0x0551F0
        .equ    PANEL_WRITE,    0x0551F4
        .equ    PANEL_RING,     0x055840
        .equ    PANEL_RING_END, 0x055B40
        .equ    KEY_WRITE,      0x055CE0
        .equ    KEY_READ,       0x055CE4
        .equ    KEY_FLAG,       0x055CF4
        .equ    KEY_RING,       0x055D00
        .equ    KEY_RING_END,   0x055E00
        .equ    SLOT_DESCRIPTORS, 0x056074
        .equ    DESCRIPTORS,    0x056618
        .equ    SCREEN_ROUTINE, 0x056BB0
        .equ    EDITING_SELECTED, 0x056ED8
        .equ    ACTION_BYTE,    0x056ED9
        .equ    SCREEN_LETTER,  0x056EE8
        .equ    EDIT_PAGE,      0x056EE9
        .equ    EDIT_TARGET,    0x056EEA
        .equ    STORE_ROUTINE,  0x057030
        .equ    FADER_VALUES,   0x057088
        .equ    KEY_BUTTONS,    0x058F78
        .equ    KEY_LATCH,      0x058FE4
        .equ    SWITCHES_70_71, 0x058FEA
        .equ    SHIFT_STATE,    0x059869
        .equ    EDIT_COPY_PERF, 0x105184
        .equ    EDIT_SLOT_SOUNDS, 0x105186
        .equ    SOUND_CHOICE,   0x105200
        .equ    SOUND_EDIT,     0x105300
        .equ    PERF_EDIT,      0x105400
        .equ    PERF_EDIT_COPY, 0x105600
        .equ    EDIT_SLOTS,     0x105800
        .equ    SOUND_BANK_A,   0x108000
        .equ    SOUND_BANK_B,   0x118000
        .equ    PERF_BANK,      0x128000
        .equ    MAILBOX_READY,  0x105086
        .equ    MAILBOX_ACK,    0x10508A
        .equ    MAILBOX_BOARDS, 0x1050E5

| Routines at the addresses of OS 1.700 (see the runtime) and callbacks the screens install.
        .equ    AFTER_CALLBACK, 0x0010B6
        .equ    IDLE_D0,        0x0055C0
        .ifdef  MOVED_PROGRAM_CHANGE
        .equ    PROGRAM_CHANGE, 0x009AC4        | a firmware that handles program changes elsewhere:
        .equ    PROGRAM_CHANGE_END, 0x009B58    | nothing runs at the addresses of OS 1.700
        .else
        .equ    PROGRAM_CHANGE, 0x008AC4
        .equ    PROGRAM_CHANGE_END, 0x008B58
        .endif
        .equ    VOICE_LOADER,   0x00A1CC
        .equ    LOADER_STOP,    0x00B738
        .equ    IDLE_D4,        0x00BDCC
        .equ    PAGE_BACK,      0x013C1C
        .equ    PAGE_NEXT,      0x013C34
        .equ    INSTRUMENT_SCREEN, 0x013F78
        .equ    INSTRUMENT_KEY_B, 0x015014
        .equ    INSTRUMENT_KEY_C, 0x0165F2
        .equ    PERFORMANCE_SCREEN, 0x0189C4
        .equ    FADER_REDRAW,   0x018D6C
        .equ    INSTRUMENT_KEY_A, 0x01CE84
        .equ    BANK_INSTALL_B, 0x01F488
        .equ    BANK_INSTALL_A, 0x01F494
        .equ    INIT_FILES,     0x020000
        .equ    ACTION_CODES,   0x02850E
        .equ    FILE_OPEN,      0x02D22C
        .equ    FILE_CLOSE,     0x02D234
        .equ    FILE_READ,      0x02D23A
        .equ    DISK_FORWARD,   0x02DCAA
        .equ    DISK_BACK,      0x02DCE6

        .text
| 0x1000: the cold-start and warm-start jumps the board checks.
        jmp     (cold_start).l          | 4EF9 0000 100C
        jmp     (warm_start).l          | 4EF9 0000 1050
cold_start:
        jmp     (main).l
        .org    0x50
warm_start:
        jmp     (main).l
        .ifdef  VERSION_1680
        .asciz  "WAVE Operating System 1.680 - Vantrel test firmware"
        .else
        .asciz  "WAVE Operating System 1.700 - Vantrel test firmware"
        .endif
        .even

        .org    AFTER_CALLBACK - 0x1000
after_callback:                         | called by the host's panel stub after each callback
        addq.l  #1,(STUB+S_AFTER_CALLS).l
        rts

        .org    0x1100 - 0x1000
main:   move.w  #0x2700,sr
        jsr     (setup).l
        jmp     (initialisation_call).l

        .org    0x1198 - 0x1000
initialisation_call:
        jsr     (INIT_FILES).l          | 4EB9 0002 0000
        jmp     (LOADER_STOP).l

        .org    0x11E2 - 0x1000
after_voice_loader:
        jmp     (service).l

|==================================================================================================
        .org    0x2000 - 0x1000
setup:  lea     (STUB).l,a6
        move.b  #3,0xB80001             | master reset of the three serial ports
        move.b  #3,0xBA0001
        move.b  #3,0xBC0001
        move.b  #0x7F,VIA_IER           | every VIA interrupt source off: the hardware is set up
        move.l  #timer_interrupt,0x68   | level-2 autovector
        move.l  #MIDI_RING,MIDI_WRITE
        move.l  #MIDI_RING,MIDI_READ
        move.l  #KEY_RING,KEY_WRITE
        move.l  #KEY_RING,KEY_READ
        move.l  #PANEL_RING,PANEL_WRITE
        move.l  #PANEL_RING,PANEL_READ
        clr.w   CURRENT_PERF
        move.w  #0xFFFF,EDIT_COPY_PERF  | no performance in the edit copy
        lea     EDIT_SLOT_SOUNDS,a0
        moveq   #7,d0
1:      move.w  #0x8000,(a0)+           | every sound edit slot empty
        dbra    d0,1b
        move.l  #0x00000064,KEY_LATCH   | the idle key latch 00 00 00 64 00 06
        move.w  #0x0006,KEY_LATCH+4
        move.l  #store_destination,STORE_ROUTINE
        lea     SLOT_DESCRIPTORS,a0
        moveq   #63,d0
2:      move.l  #slot_range,(a0)
        lea     (16,a0),a0
        dbra    d0,2b
        lea     (S_MATRIX,a6),a0
        moveq   #7,d0
3:      move.w  #0xFFFF,(a0)+           | no switch down
        dbra    d0,3b
        move.w  #0xFFFF,(S_EDIT,a6)
        move.b  #0xFF,(S_SYSEX_LEN,a6)
        move.b  #0xFF,VIA_DDRB
        clr.b   VIA_ORB                 | the LCD shows page 0
        moveq   #51,d1                  | the play mode's LED
        moveq   #1,d2
        jsr     (set_led).l
        moveq   #SCREEN_PLAY,d1
        jsr     (show_screen).l
        move.b  #0x40,VIA_ACR           | timer 1 free-running
        move.b  #0x3E,VIA_T1CL          | latch 0x9C3E = 39998: 400,000 cycles
        move.b  #0xC0,VIA_IER           | timer 1 interrupt on
        move.b  #0x9C,VIA_T1CH          | starts the timer
        move.l  #MAGIC,(S_MAGIC,a6)
        ori.l   #1,(S_BOOT,a6)
        rts

timer_interrupt:
        tst.b   VIA_T1CL                | acknowledges
        addi.l  #TIMER_PERIOD,(STUB+S_TICK_CYCLES).l
        addq.l  #1,(STUB+S_TICKS).l
        rte

|--------------------------------------------------------------------------------------------------
service:
        move.w  #0x2000,sr
        lea     (STUB).l,a6
        ori.l   #4,(S_BOOT,a6)
service_loop:
        lea     (STUB).l,a6
        addq.l  #1,(S_PASSES,a6)
        bsr     midi_poll
        bsr     key_poll
        bsr     panel_poll
        bsr     matrix_scan
        bsr     mailbox_poll
        bsr     disk_step
        bsr     midi_poll               | MIDI twice a pass: half the wait
        bsr     resolve
        bsr     link_led
        moveq   #IDLE_COUNT,d0
        jmp     (IDLE_D0).l

|--------------------------------------------------------------------------------------------------
| d0 := time stamp in cycles (interrupts must be enabled). Uses d1-d3.
stamp:
1:      move.l  (STUB+S_TICKS).l,d1
        move.b  VIA_T1CH,d2
        move.b  VIA_T1CL,d3
        cmp.b   VIA_T1CH,d2
        bne.s   1b
        cmp.l   (STUB+S_TICKS).l,d1
        bne.s   1b
        andi.w  #0xFF,d2
        lsl.w   #8,d2
        andi.w  #0xFF,d3
        or.w    d3,d2                   | VIA clocks left
        mulu    #10,d2
        move.l  (STUB+S_TICK_CYCLES).l,d0
        addi.l  #TIMER_PERIOD,d0
        sub.l   d2,d0
        rts

|--------------------------------------------------------------------------------------------------
| MIDI: every byte in the ring, each logged with its stamp and parsed.
midi_poll:
        movea.l MIDI_READ,a2
        cmpa.l  #MIDI_RING,a2
        bcs.s   9f
        cmpa.l  #MIDI_RING_END,a2
        bcc.s   9f
1:      cmpa.l  MIDI_WRITE,a2
        beq.s   9f
        moveq   #0,d1
        move.b  (a2)+,d1
        move.l  d1,-(sp)
        bsr     stamp
        move.l  (sp)+,d1
        move.l  (S_MIDI_COUNT,a6),d4
        andi.l  #8191,d4
        lsl.l   #3,d4
        lea     (MIDI_LOG).l,a3
        move.l  d0,(0,a3,d4.l)
        move.l  d1,d5
        ror.l   #8,d5                   | byte, 0, 0, 0
        move.l  d5,(4,a3,d4.l)
        addq.l  #1,(S_MIDI_COUNT,a6)
        move.l  a2,-(sp)
        bsr     midi_parse              | a2 is just past the byte, not yet wrapped
        movea.l (sp)+,a2
        cmpa.l  #MIDI_RING_END,a2
        bne.s   2f
        movea.l #MIDI_RING,a2
2:      move.l  a2,MIDI_READ
        bra.s   1b
9:      rts

| d1 = the byte, a2 just past it in the ring.
midi_parse:
        cmpi.b  #0xF8,d1
        bcc.s   9f                      | real-time bytes change nothing
        cmpi.b  #0xF0,d1
        beq.s   sysex_start
        cmpi.b  #0xF7,d1
        beq.s   sysex_end
        tst.b   d1
        bpl.s   1f
        move.b  d1,(S_RUNNING,a6)       | a status byte
        move.b  #0xFF,(S_SYSEX_LEN,a6)
        rts
1:      move.b  (S_SYSEX_LEN,a6),d0
        cmpi.b  #0xFF,d0
        beq.s   2f
        cmpi.b  #16,d0                 | SysEx data: the first 16 bytes are kept
        bcc.s   9f
        andi.w  #0xFF,d0
        lea     (S_SYSEX,a6),a0
        move.b  d1,(0,a0,d0.w)
        addq.b  #1,(S_SYSEX_LEN,a6)
        rts
2:      cmpi.b  #0xC0,(S_RUNNING,a6)
        bne.s   9f
        move.b  d1,d2
        jsr     (PROGRAM_CHANGE).l      | with A2 just past the program number
9:      rts

sysex_start:
        clr.b   (S_SYSEX_LEN,a6)
        clr.b   (S_RUNNING,a6)
        lea     (S_SYSEX,a6),a0         | missing arguments read as 0
        clr.l   (a0)+
        clr.l   (a0)+
        clr.l   (a0)+
        clr.l   (a0)+
        rts

sysex_end:
        move.b  (S_SYSEX_LEN,a6),d0
        move.b  #0xFF,(S_SYSEX_LEN,a6)
        cmpi.b  #0xFF,d0
        beq.s   9f
        cmpi.b  #3,d0
        bcs.s   9f
        lea     (S_SYSEX,a6),a0
        cmpi.b  #0x7D,(a0)+
        bne.s   9f
        cmpi.b  #0x56,(a0)+
        bne.s   9f
        moveq   #0,d0
        move.b  (a0)+,d0                | command
        lea     (S_SYSEX_ARGS,a6),a1
        movea.l a1,a2
        moveq   #3,d3
1:      moveq   #0,d2
        move.b  (a0)+,d2
        lsl.w   #7,d2
        or.b    (a0)+,d2
        move.w  d2,(a1)+
        dbra    d3,1b
        movea.l a2,a1
        bsr     run_command
        move.b  d0,(S_SYSEX_STATUS,a6)
        addq.l  #1,(S_SYSEX_DONE,a6)
9:      rts

|--------------------------------------------------------------------------------------------------
| Key bytes: logged.
key_poll:
        movea.l KEY_READ,a2
1:      cmpa.l  KEY_WRITE,a2
        beq.s   8f
        cmpa.l  #KEY_RING,a2
        bcs.s   9f
        cmpa.l  #KEY_RING_END,a2
        bcc.s   9f
        move.b  (a2)+,d1
        cmpa.l  #KEY_RING_END,a2
        bne.s   2f
        movea.l #KEY_RING,a2
2:      move.l  a2,KEY_READ
        move.l  (S_KEY_COUNT,a6),d2
        andi.l  #4095,d2
        lea     (KEY_LOG).l,a3
        move.b  d1,(0,a3,d2.l)
        addq.l  #1,(S_KEY_COUNT,a6)
        bra.s   1b
8:      clr.b   KEY_FLAG
9:      rts

|--------------------------------------------------------------------------------------------------
| Panel events: (0x80, switch, 1 press / 0 release), (0x90, encoder, 64 + steps).
panel_poll:
        tst.b   (S_FROZEN,a6)
        bne.s   9f
        movea.l PANEL_READ,a2
        bsr.s   panel_valid
        bne.s   9f
        movea.l PANEL_WRITE,a3
        exg     a2,a3
        bsr.s   panel_valid
        exg     a2,a3
        bne.s   9f
1:      cmpa.l  a3,a2
        beq.s   9f
        movea.l a2,a4                   | where this event starts
        move.b  (a2)+,d0
        bsr.s   panel_wrap
        tst.b   d0
        bpl.s   8f                      | not a type byte: skipped alone
        cmpa.l  a3,a2
        beq.s   7f
        move.b  (a2)+,d1
        bsr.s   panel_wrap
        cmpa.l  a3,a2
        beq.s   7f
        move.b  (a2)+,d2
        bsr.s   panel_wrap
        move.l  a2,PANEL_READ
        movem.l a2-a3,-(sp)
        andi.w  #0xFF,d1
        andi.w  #0xFF,d2
        moveq   #0,d3                   | from the ring
        cmpi.b  #0x80,d0
        bne.s   2f
        bsr     switch_event
        bra.s   3f
2:      cmpi.b  #0x90,d0
        bne.s   3f
        bsr     encoder_event
3:      movem.l (sp)+,a2-a3
        lea     (STUB).l,a6
        bra.s   1b
7:      move.l  a4,PANEL_READ           | an event cut short waits for its last bytes
9:      rts
8:      move.l  a2,PANEL_READ
        bra.s   1b

panel_valid:                            | Z set when a2 lies in the ring
        cmpa.l  #PANEL_RING,a2
        bcs.s   1f
        cmpa.l  #PANEL_RING_END,a2
        bcc.s   1f
        cmp.w   d0,d0
        rts
1:      moveq   #1,d7                   | clears Z
        rts

panel_wrap:
        cmpa.l  #PANEL_RING_END,a2
        bne.s   1f
        movea.l #PANEL_RING,a2
1:      rts

| d1 = encoder id, d2 = 64 + steps.
encoder_event:
        lea     (STUB).l,a6
        moveq   #0x90-256,d0
        bsr     log_panel_event
        cmpi.w  #16,d1
        bcc.s   9f
        lea     (S_ENCODERS,a6),a0
        add.w   d1,d1
        subi.w  #64,d2
        add.w   d2,(0,a0,d1.w)
9:      rts

| Logs (d0 type, d1 id, d2 value, d3 source); keeps every register.
log_panel_event:
        movem.l d4/a0,-(sp)
        move.l  (STUB+S_PANEL_COUNT).l,d4
        andi.l  #1023,d4
        lsl.l   #2,d4
        lea     (PANEL_LOG).l,a0
        adda.l  d4,a0
        move.b  d0,(a0)+
        move.b  d1,(a0)+
        move.b  d2,(a0)+
        move.b  d3,(a0)+
        addq.l  #1,(STUB+S_PANEL_COUNT).l
        movem.l (sp)+,d4/a0
        rts

|--------------------------------------------------------------------------------------------------
| The switch matrix: every edge of a host-held button acts like a ring event.
matrix_scan:
        moveq   #0,d5                   | word 0..7
1:      moveq   #2,d0
        lsl.l   d5,d0
        addi.l  #SWITCHES,d0
        movea.l d0,a0
        move.w  (a0),d6                 | 0 bits are pressed
        lea     (S_MATRIX,a6),a1
        move.w  d5,d0
        add.w   d0,d0
        move.w  (0,a1,d0.w),d7
        cmp.w   d6,d7
        beq.s   5f
        move.w  d6,(0,a1,d0.w)
        eor.w   d6,d7                   | changed bits
        moveq   #15,d4
2:      btst    d4,d7
        beq.s   4f
        movem.l d4-d7,-(sp)
        move.w  d5,d1
        lsl.w   #4,d1
        add.w   d4,d1                   | switch id
        moveq   #0,d2
        btst    d4,d6
        bne.s   3f
        moveq   #1,d2                   | now down
3:      moveq   #1,d3                   | from the matrix
        bsr     switch_event
        lea     (STUB).l,a6
        movem.l (sp)+,d4-d7
4:      dbra    d4,2b
5:      addq.w  #1,d5
        cmpi.w  #8,d5
        bcs.s   1b
        rts

|--------------------------------------------------------------------------------------------------
| A panel switch: d1 = id (0..127), d2 = 1 press / 0 release, d3 = source.
switch_event:
        lea     (STUB).l,a6
        andi.w  #0x7F,d1
        lea     (S_IGNORE,a6),a0
        tst.b   (0,a0,d1.w)
        beq.s   6f
        tst.b   d2
        beq     9f
        lea     (S_IGNORED_PRESSES,a6),a0
        addq.b  #1,(0,a0,d1.w)
        bra     9f
6:      moveq   #0x80-256,d0
        bsr     log_panel_event
        tst.b   d2
        beq     release
        moveq   #1,d2
        lea     (ACTION_CODES).l,a0     | the key latch holds the action's code while it is down
        moveq   #0,d0
        move.b  (0,a0,d1.w),d0
        move.w  d0,KEY_LATCH
        cmpi.b  #8,d0
        bcc.s   1f
        bset    d0,ACTION_BYTE
1:      cmpi.w  #3,d1
        beq     keyboard_button
        cmpi.w  #4,d1
        beq     keyboard_button
        cmpi.w  #6,d1
        beq     glide_switch
        cmpi.w  #12,d1
        beq     octave_up
        cmpi.w  #73,d1
        beq     octave_down
        cmpi.w  #83,d1
        beq     shift_switch
        cmpi.w  #70,d1
        beq     switch_70_71
        cmpi.w  #71,d1
        beq     switch_70_71
        cmpi.w  #69,d1
        beq     step_down
        cmpi.w  #72,d1
        beq     step_up
        lea     (instrument_buttons).l,a0
        moveq   #7,d0
2:      cmp.b   (0,a0,d0.w),d1
        beq     instrument_button
        dbra    d0,2b
        lea     (mode_switches).l,a0
        moveq   #7,d0
3:      cmp.b   (0,a0,d0.w),d1
        beq     mode_switch
        dbra    d0,3b
        lea     (edit_switches).l,a0
        moveq   #16,d0
4:      cmp.b   (0,a0,d0.w),d1
        beq     edit_switch
        dbra    d0,4b
9:      rts

release:
        cmpi.w  #3,d1
        beq.s   keyboard_button
        cmpi.w  #4,d1
        beq.s   keyboard_button
        cmpi.w  #83,d1
        beq     shift_switch
        cmpi.w  #70,d1
        beq     switch_70_71
        cmpi.w  #71,d1
        beq     switch_70_71
        rts

| Switches 3 and 4: the keyboard buttons, LEDs 16 and 35. A button whose byte 6 + k of the current
| performance record is non-zero toggles on each press; the others follow the switch.
keyboard_button:
        move.w  d1,d4
        subq.w  #3,d4                   | k
        lea     KEY_BUTTONS,a1
        adda.w  d4,a1
        bsr     resolve
        movea.l (S_PERF_PTR,a6),a0
        cmpa.w  #0,a0
        beq.s   1f
        tst.b   (6,a0,d4.w)
        beq.s   1f
        tst.b   d2                      | toggles: only a press acts
        beq.s   9f
        eori.b  #1,(a1)
        bra.s   2f
1:      move.b  d2,(a1)
2:      moveq   #16,d1
        tst.w   d4
        beq.s   3f
        moveq   #35,d1
3:      moveq   #0,d2
        move.b  (a1),d2
        bra     set_led
9:      rts

glide_switch:                           | switch 6 toggles glide (bit 0 of sound byte 238)
        bsr     resolve
        movea.l (S_SOUND_PTR,a6),a0
        cmpa.w  #0,a0
        beq.s   9f
        bchg    #0,(238,a0)
9:      rts

octave_up:                              | switch 12: one octave up, LEDs 58 (+1) and 27 (-1)
        cmpi.b  #1,(S_OCTAVE,a6)
        beq.s   octave_leds
        addq.b  #1,(S_OCTAVE,a6)
        bra.s   octave_leds
octave_down:                            | switch 73
        cmpi.b  #-1,(S_OCTAVE,a6)
        beq.s   octave_leds
        subq.b  #1,(S_OCTAVE,a6)
octave_leds:
        moveq   #58,d1
        moveq   #0,d2
        cmpi.b  #1,(S_OCTAVE,a6)
        bne.s   1f
        moveq   #1,d2
1:      bsr     set_led
        moveq   #27,d1
        moveq   #0,d2
        cmpi.b  #-1,(S_OCTAVE,a6)
        bne.s   2f
        moveq   #1,d2
2:      bra     set_led

shift_switch:
        move.b  d2,SHIFT_STATE
        rts

switch_70_71:                           | bit 0: 70 taken, bit 1: 71 taken
        move.w  d1,d0
        subi.w  #70,d0
        tst.b   d2
        beq.s   1f
        bset    d0,SWITCHES_70_71
        rts
1:      bclr    d0,SWITCHES_70_71
        rts

step_down:
        moveq   #-1,d0
        bra.s   step
step_up:
        moveq   #1,d0
step:   cmpi.b  #SCREEN_DISK,(S_SCREEN,a6)
        beq.s   1f
        add.w   d0,(S_STEPS,a6)
        rts
1:      add.w   d0,(S_DISK_CURSOR,a6)
        bra     redraw

| d0 = instrument 0..7 of the button.
instrument_button:
        move.w  d0,d1
        cmpi.b  #SCREEN_INSTRUMENT,(S_SCREEN,a6)
        beq.s   1f
        cmpi.b  #SCREEN_INSTRUMENT_KEYS,(S_SCREEN,a6)
        beq.s   1f
        bra     select_instrument
1:      move.b  d1,EDIT_TARGET          | on the instrument pages: the edit target
        bra     redraw

| d0 = index in mode_switches.
mode_switch:
        move.w  d0,d5
        lea     (mode_leds).l,a0
        moveq   #7,d4
        bsr     light_one_led
        lea     (mode_switches).l,a0
        moveq   #0,d1
        move.b  (0,a0,d5.w),d1
        cmpi.b  #39,d1
        bne.s   3f
        moveq   #SCREEN_PLAY,d1
        bra     show_screen
3:      cmpi.b  #36,d1
        bne.s   4f
        moveq   #SCREEN_INSTRUMENT,d1
        moveq   #0,d2                   | page 0
        moveq   #0,d3
        move.b  (S_INSTRUMENT,a6),d3
        andi.b  #7,d3
        bra     show_screen
4:      move.w  d1,d2
        moveq   #SCREEN_PAGE,d1
        bra     show_screen

| d0 = index in edit_switches: selects that edit page, or deselects it when it is selected.
edit_switch:
        move.w  d0,d5
        lea     (edit_switches).l,a0
        moveq   #0,d6
        move.b  (0,a0,d5.w),d6          | the switch
        cmp.w   (S_EDIT,a6),d6
        bne.s   1f
        move.w  #0xFFFF,(S_EDIT,a6)
        moveq   #-1,d5                  | no LED lit
        bra.s   2f
1:      move.w  d6,(S_EDIT,a6)
2:      lea     (edit_leds).l,a0
        moveq   #16,d4
        bsr     light_one_led
        moveq   #SCREEN_PAGE,d1
        move.w  (S_EDIT,a6),d2
        bra     show_screen

|--------------------------------------------------------------------------------------------------
| LEDs: d1 = id (0..127), d2 = lit. The latches cannot be read back; a shadow keeps them.
set_led:
        movem.l d0-d1/d3/a0,-(sp)
        andi.w  #0x7F,d1
        move.w  d1,d3
        lsr.w   #4,d3                   | word
        andi.w  #15,d1                  | bit
        lea     (STUB+S_LEDS).l,a0
        add.w   d3,d3
        adda.w  d3,a0
        tst.b   d2
        beq.s   1f
        move.w  (a0),d0
        bset    d1,d0
        bra.s   2f
1:      move.w  (a0),d0
        bclr    d1,d0
2:      move.w  d0,(a0)
        lsr.w   #1,d3
        moveq   #2,d1
        lsl.l   d3,d1
        addi.l  #LED_LATCH,d1
        movea.l d1,a0
        move.w  d0,(a0)                 | high byte at the even address, low byte at the odd one
        movem.l (sp)+,d0-d1/d3/a0
        rts

| Lights entry d5 of the LED table at a0 (d4 + 1 entries) and darkens the others (all of them
| when d5 is -1). Changes d1, d2 and d4.
light_one_led:
1:      moveq   #0,d1
        move.b  (0,a0,d4.w),d1
        moveq   #0,d2
        cmp.w   d4,d5
        bne.s   2f
        moveq   #1,d2
2:      bsr     set_led
        dbra    d4,1b
        rts

| LED 63 shows the oscillator link of the current sound (bit 0 of byte 23).
link_led:
        movea.l (S_SOUND_PTR,a6),a0
        cmpa.w  #0,a0
        beq.s   9f
        moveq   #0,d2
        btst    #0,(23,a0)
        beq.s   1f
        moveq   #1,d2
1:      moveq   #0,d0
        btst    #15,(S_LEDS+6,a6)       | LED 63 as last written
        beq.s   2f
        moveq   #1,d0
2:      cmp.b   d0,d2
        beq.s   9f
        moveq   #63,d1
        bra     set_led
9:      rts

|--------------------------------------------------------------------------------------------------
| The current records, found as the host finds them: performance record, instrument, its sound.
resolve:
        movem.l d0-d7/a0-a2,-(sp)
        lea     (STUB).l,a6
        moveq   #0,d0
        move.w  CURRENT_PERF,d0
        move.w  d0,(S_PERF_NUM,a6)
        cmp.w   EDIT_COPY_PERF,d0
        bne.s   1f
        lea     PERF_EDIT_COPY,a0
        bra.s   2f
1:      moveq   #0,d1
        move.b  d0,d1
        lsl.l   #8,d1
        add.l   d1,d1
        lea     PERF_BANK,a0
        adda.l  d1,a0
2:      cmpi.b  #0x55,(48,a0)
        beq.s   3f
        lea     PERF_EDIT,a0
3:      move.l  a0,(S_PERF_PTR,a6)
        moveq   #0,d2
        move.b  (24,a0),d2              | the selected instrument; above 7 counts as 7
        cmpi.b  #7,d2
        bls.s   11f
        moveq   #7,d2
11:     move.b  d2,(S_INSTRUMENT,a6)
        lsl.w   #5,d2
        moveq   #0,d4
        move.b  (64,a0,d2.w),d4
        move.b  (65,a0,d2.w),d5
        andi.b  #1,d5
        lsl.b   #7,d5
        or.b    d5,d4                   | sound number 0..255
        lea     EDIT_SLOT_SOUNDS,a2
        moveq   #7,d5
4:      move.w  d5,d6
        add.w   d6,d6
        move.w  (0,a2,d6.w),d7
        bmi.s   5f                      | bit 15: empty slot
        cmp.w   d4,d7
        bne.s   5f
        move.l  d5,d6
        lsl.l   #8,d6
        addi.l  #EDIT_SLOTS,d6
        movea.l d6,a1
        bra.s   found
5:      dbra    d5,4b
        move.l  d4,d6
        lsl.l   #8,d6
        lea     SOUND_CHOICE,a2
        cmpi.b  #1,(0,a2,d4.w)
        bne.s   6f
        addi.l  #SOUND_BANK_A,d6
        bra.s   7f
6:      addi.l  #SOUND_BANK_B,d6
7:      movea.l d6,a1
        moveq   #63,d5
8:      tst.l   (a1)+
        bne.s   10f
        dbra    d5,8b
        lea     SOUND_EDIT,a1           | an empty bank record: the sound edit record
        bra.s   found
10:     movea.l d6,a1
found:  move.l  a1,(S_SOUND_PTR,a6)
        movem.l (sp)+,d0-d7/a0-a2
        rts
nosound:
        clr.l   (S_SOUND_PTR,a6)
        movem.l (sp)+,d0-d7/a0-a2
        rts

| d1 = instrument 0..7: the firmware selects it in the current performance record (byte 24;
| byte 0, the performance volume, stays).
select_instrument:
        bsr     resolve
        movea.l (S_PERF_PTR,a6),a0
        andi.b  #7,d1
        move.b  d1,(24,a0)
        bsr     resolve
        bra     redraw

|--------------------------------------------------------------------------------------------------
| Host commands from the mailbox.
mailbox_poll:
        moveq   #0,d0
        move.b  (S_CMD,a6),d0
        beq.s   9f
        lea     (S_ARGS,a6),a1
        bsr.s   run_command
        move.b  d0,(S_CMD_STATUS,a6)
        clr.b   (S_CMD,a6)
        addq.l  #1,(S_CMD_DONE,a6)
9:      rts

| d0 = command, a1 = its four argument words; returns d0 = 1 done, 0xFF refused.
run_command:
        lea     (STUB).l,a6
        moveq   #0,d1
        moveq   #0,d2
        moveq   #0,d3
        moveq   #0,d4
        move.w  (a1)+,d1
        move.w  (a1)+,d2
        move.w  (a1)+,d3
        move.w  (a1)+,d4
        cmpi.w  #CMD_LAST,d0
        bhi     refused
        tst.w   d0
        beq     refused
        add.w   d0,d0
        add.w   d0,d0
        lea     (command_table-4).l,a0
        movea.l (0,a0,d0.w),a0
        jmp     (a0)
refused:
        move.l  #0xFF,d0
        rts
done:   moveq   #1,d0
        rts

cmd_select_performance:
        cmpi.w  #255,d1
        bhi     refused
        move.w  d1,CURRENT_PERF
        bsr     resolve
        bsr     redraw
        bra     done

cmd_poke_sound:
        cmpi.w  #255,d1
        bhi     refused
        bsr     resolve
        movea.l (S_SOUND_PTR,a6),a0
        cmpa.w  #0,a0
        beq     refused
        move.b  d2,(0,a0,d1.w)
        bra     done

cmd_poke_performance:
        cmpi.w  #511,d1
        bhi     refused
        bsr     resolve
        movea.l (S_PERF_PTR,a6),a0
        move.b  d2,(0,a0,d1.w)
        bra     done

cmd_toggle_glide:
        bsr     resolve
        movea.l (S_SOUND_PTR,a6),a0
        cmpa.w  #0,a0
        beq     refused
        bchg    #0,(238,a0)
        bra     done

cmd_show_screen:
        cmpi.w  #SCREEN_LAST,d1
        bhi     refused
        bsr     show_screen
        bra     done

cmd_set_led:
        cmpi.w  #127,d1
        bhi     refused
        bsr     set_led
        bra     done

cmd_ignore_switch:
        cmpi.w  #127,d1
        bhi     refused
        lea     (S_IGNORE,a6),a0
        move.b  d2,(0,a0,d1.w)
        bra     done

cmd_freeze_panel:
        move.b  d1,(S_FROZEN,a6)
        bra     done

cmd_select_instrument:
        cmpi.w  #7,d1
        bhi     refused
        bsr     select_instrument
        bra     done

cmd_busy:                               | about 1,000 cycles a round, interrupts still taken
        subq.w  #1,d1
        bmi     done
1:      move.w  #99,d0
2:      dbra    d0,2b
        dbra    d1,1b
        bra     done

cmd_clear_logs:
        clr.l   (S_MIDI_COUNT,a6)
        clr.l   (S_KEY_COUNT,a6)
        clr.l   (S_PANEL_COUNT,a6)
        bra     done

| The 48 filter calibration codes read back from the voice boards, as a calibration run leaves
| them at 0x15A680 (12 bits each, big-endian).
cmd_write_calibration:
        lea     (0x15A680).l,a0
        moveq   #47,d0
1:      move.w  d1,d3
        andi.w  #0x0FFF,d3
        move.w  d3,(a0)+
        add.w   d2,d1
        dbra    d0,1b
        bra     done

| Starts a Read Data of d4 sectors from cylinder d1, head d2, sector d3 (512-byte sectors, drive 0);
| disk_step moves the bytes one sector per pass.
cmd_read_sectors:
        tst.w   d4
        beq     refused
        cmpi.b  #1,(S_DISK_STATE,a6)
        beq     refused
        move.w  d3,d0
        add.w   d4,d0
        subq.w  #1,d0
        cmpi.w  #255,d0
        bhi     refused
        movem.l d0-d4,-(sp)
        move.b  #0x46,d0                | Read Data, MFM
        bsr     fdc_command_byte
        move.b  d2,d0
        lsl.b   #2,d0                  | head, drive 0
        bsr     fdc_command_byte
        move.b  d1,d0                  | C
        bsr     fdc_command_byte
        move.b  d2,d0                  | H
        bsr     fdc_command_byte
        move.b  d3,d0                  | R
        bsr     fdc_command_byte
        moveq   #2,d0                  | N: 512 bytes
        bsr     fdc_command_byte
        move.l  (sp),d0                 | EOT
        bsr     fdc_command_byte
        moveq   #0x1B,d0                | GPL
        bsr     fdc_command_byte
        move.b  #0xFF,d0                | DTL
        bsr     fdc_command_byte
        movem.l (sp)+,d0-d4
        moveq   #0,d0
        move.w  d4,d0
        moveq   #9,d1
        lsl.l   d1,d0
        move.l  d0,(S_DISK_LEFT,a6)
        clr.l   (S_DISK_READ,a6)
        clr.l   (S_DISK_SUM,a6)
        move.l  #DISK_BUFFER,(S_DISK_BUFFER,a6)
        move.b  #1,(S_DISK_STATE,a6)
        bra     done

fdc_command_byte:                       | waits for request-for-master, then writes d0
1:      btst    #7,FDC_STATUS
        beq.s   1b
        move.b  d0,FDC_DATA
        rts

disk_step:
        cmpi.b  #1,(S_DISK_STATE,a6)
        bne     9f
        btst    #7,VIA_ORA              | the controller's data request
        beq.s   disk_result             | no data: the command ended at once
        move.l  (S_DISK_LEFT,a6),d1
        cmpi.l  #512,d1
        bls.s   1f
        move.l  #512,d1
1:      sub.l   d1,(S_DISK_LEFT,a6)
        add.l   d1,(S_DISK_READ,a6)
        movea.l (S_DISK_BUFFER,a6),a0
        move.l  (S_DISK_SUM,a6),d2
        subq.w  #1,d1
        moveq   #0,d0
2:      move.b  FDC_DATA,d0
        add.l   d0,d2
        cmpa.l  #DISK_BUFFER_END,a0
        bcc.s   3f
        move.b  d0,(a0)+
3:      dbra    d1,2b
        move.l  a0,(S_DISK_BUFFER,a6)
        move.l  d2,(S_DISK_SUM,a6)
        tst.l   (S_DISK_LEFT,a6)
        bne.s   9f
        tst.b   FDC_TC                  | terminal count ends the transfer
disk_result:
        lea     (S_DISK_RESULT,a6),a0
        moveq   #6,d1
4:      move.b  FDC_DATA,(a0)+
        dbra    d1,4b
        clr.b   FLOPPY_FLAG
        move.b  #2,(S_DISK_STATE,a6)
        move.b  (S_DISK_RESULT,a6),d0   | ST0: normal termination has bits 7 and 6 clear
        andi.b  #0xC0,d0
        beq.s   9f
        move.b  #3,(S_DISK_STATE,a6)
9:      rts

        .even
command_table:
        .long   cmd_select_performance, cmd_poke_sound, cmd_poke_performance, cmd_toggle_glide
        .long   cmd_read_sectors, cmd_show_screen, cmd_set_led, cmd_ignore_switch
        .long   cmd_freeze_panel, cmd_select_instrument, cmd_busy, cmd_clear_logs
        .long   cmd_write_calibration

|--------------------------------------------------------------------------------------------------
| Screens: d1 = screen, d2/d3 = its arguments. Installs the screen's redraw routine, its panel
| descriptors and its variables, then draws it.
show_screen:
        lea     (STUB).l,a6
        move.b  d1,(S_SCREEN,a6)
        move.b  d2,(S_SCREEN_ARG,a6)
        lea     DESCRIPTORS,a0          | every descriptor: callbacks that do nothing
        moveq   #31,d0
1:      move.l  #plain_callback,(a0)
        move.l  #plain_callback,(4,a0)
        lea     (16,a0),a0
        dbra    d0,1b
        clr.b   SCREEN_LETTER
        clr.b   EDITING_SELECTED
        move.l  #PERFORMANCE_SCREEN,SCREEN_ROUTINE
        cmpi.b  #SCREEN_PLAY,d1
        beq     redraw
        cmpi.b  #SCREEN_INSTRUMENT,d1
        beq.s   instrument_pages
        cmpi.b  #SCREEN_INSTRUMENT_KEYS,d1
        bne.s   2f
        move.l  #INSTRUMENT_KEY_A,DESCRIPTORS
        move.l  #INSTRUMENT_KEY_B,DESCRIPTORS+4
        move.l  #INSTRUMENT_KEY_C,DESCRIPTORS+7*16+4
instrument_pages:
        move.l  #INSTRUMENT_SCREEN,SCREEN_ROUTINE
        move.b  #'I',SCREEN_LETTER
        andi.b  #3,d2
        move.b  d2,EDIT_PAGE
        andi.b  #7,d3
        move.b  d3,EDIT_TARGET
        move.l  #PAGE_BACK,DESCRIPTORS+8*16
        move.l  #PAGE_NEXT,DESCRIPTORS+9*16
        bra     redraw
2:      move.l  #page_screen,SCREEN_ROUTINE
        cmpi.b  #SCREEN_SUB,d1
        bne.s   3f
        move.l  #sub_screen_callback,DESCRIPTORS+18*16
        bra     redraw
3:      cmpi.b  #SCREEN_BANK_INSTALL,d1
        bne.s   4f
        move.l  #BANK_INSTALL_A,DESCRIPTORS+17*16
        move.l  #BANK_INSTALL_B,DESCRIPTORS+18*16
        bra     redraw
4:      cmpi.b  #SCREEN_DISK,d1
        bne     redraw
        move.l  #disk_screen,SCREEN_ROUTINE
        move.l  #DISK_BACK,DESCRIPTORS+10*16
        move.l  #DISK_FORWARD,DESCRIPTORS+11*16
        bra     redraw

| Draws the current screen through its routine.
redraw:
        movea.l SCREEN_ROUTINE,a0
        jmp     (a0)

plain_callback:
        rts
sub_screen_callback:
        rts

| The routines below are also called by the host on a processor of its own: each sets up what it
| uses.
performance_screen:
        bsr     clear_lcd
        lea     (text_performance).l,a0
        moveq   #0,d0
        moveq   #0,d1
        bsr     print
        moveq   #0,d2
        move.w  CURRENT_PERF,d2
        moveq   #12,d0
        moveq   #0,d1
        bsr     print_number
        lea     (text_instrument).l,a0
        moveq   #0,d0
        moveq   #2,d1
        bsr     print
        moveq   #0,d2
        move.b  (STUB+S_INSTRUMENT).l,d2
        moveq   #12,d0
        moveq   #2,d1
        bra     print_number

instrument_screen:
        bsr     clear_lcd
        lea     (text_instrument).l,a0
        moveq   #0,d0
        moveq   #0,d1
        bsr     print
        moveq   #0,d2
        move.b  EDIT_TARGET,d2
        moveq   #12,d0
        moveq   #0,d1
        bsr     print_number
        lea     (text_page).l,a0
        moveq   #0,d0
        moveq   #2,d1
        bsr     print
        moveq   #0,d2
        move.b  EDIT_PAGE,d2
        moveq   #12,d0
        moveq   #2,d1
        bra     print_number

page_screen:
        bsr     clear_lcd
        lea     (text_screen).l,a0
        moveq   #0,d0
        moveq   #0,d1
        bsr     print
        moveq   #0,d2
        move.b  (STUB+S_SCREEN).l,d2
        moveq   #12,d0
        moveq   #0,d1
        bsr     print_number
        lea     (text_switch).l,a0
        moveq   #0,d0
        moveq   #2,d1
        bsr     print
        moveq   #0,d2
        move.b  (STUB+S_SCREEN_ARG).l,d2
        moveq   #12,d0
        moveq   #2,d1
        bra     print_number

disk_screen:
        bsr     clear_lcd
        lea     (text_disk).l,a0
        moveq   #0,d0
        moveq   #0,d1
        bsr     print
        move.w  (STUB+S_DISK_CURSOR).l,d2
        andi.l  #0xFF,d2
        moveq   #12,d0
        moveq   #0,d1
        bra     print_number

| Clears LCD page 0 and counts a redraw.
clear_lcd:
        addq.l  #1,(STUB+S_REDRAWS).l
        movem.l d0-d7/a1,-(sp)
        lea     (LCD).l,a1
        moveq   #0,d0
        moveq   #0,d1
        moveq   #0,d2
        moveq   #0,d3
        moveq   #0,d4
        moveq   #0,d5
        moveq   #0,d6
        moveq   #127,d7
1:      movem.l d0-d6,(a1)              | 28 bytes ...
        clr.l   (28,a1)                 | ... and 4: 32 bytes a round
        lea     (32,a1),a1
        dbra    d7,1b
        movem.l (sp)+,d0-d7/a1
        rts

| Prints the text at a0 (NUL-terminated, ' '..'Z') at column d0 (0..59) of text row d1 (0..7).
print:
        movem.l d0-d3/a0-a2,-(sp)
1:      moveq   #0,d2
        move.b  (a0)+,d2
        beq.s   9f
        cmpi.w  #59,d0
        bhi.s   9f
        subi.w  #0x20,d2
        bcs.s   2f
        cmpi.w  #0x3A,d2
        bls.s   3f
2:      moveq   #0,d2                   | anything else prints as a space
3:      lsl.w   #3,d2
        lea     (font).l,a1
        adda.w  d2,a1
        move.w  d1,d3
        lsl.w   #8,d3
        lsl.w   #1,d3                   | text row * 512: eight pixel rows of 64 bytes
        add.w   d0,d3
        lea     (LCD).l,a2
        adda.w  d3,a2
        moveq   #7,d3
4:      move.b  (a1)+,(a2)
        lea     (64,a2),a2
        dbra    d3,4b
        addq.w  #1,d0
        bra.s   1b
9:      movem.l (sp)+,d0-d3/a0-a2
        rts

| Prints d2 (0..65535) in decimal, five digits, at column d0 of text row d1.
print_number:
        lea     (STUB+0x180).l,a0       | scratch for the digits
        move.b  #0,(5,a0)
        moveq   #4,d3
        andi.l  #0xFFFF,d2
1:      divu    #10,d2
        swap    d2
        addi.b  #'0',d2
        move.b  d2,(0,a0,d3.w)
        clr.w   d2
        swap    d2
        dbra    d3,1b
        bra     print

text_performance:  .asciz "PERFORMANCE"
text_instrument:   .asciz "INSTRUMENT"
text_page:         .asciz "PAGE"
text_screen:       .asciz "SCREEN"
text_switch:       .asciz "SWITCH"
text_disk:         .asciz "DISK"
text_fader:        .asciz "FADER"
text_store:        .asciz "STORE"
        .even

| Callbacks of the panel descriptors and routines the host calls.
page_back_routine:
        moveq   #-1,d0
        bra.s   1f
page_next_routine:
        moveq   #1,d0
1:      cmpi.b  #'I',SCREEN_LETTER
        bne.s   9f
        add.b   d0,EDIT_PAGE
        andi.b  #3,EDIT_PAGE
        bra     instrument_screen
9:      rts

disk_forward_routine:
        addq.w  #1,(STUB+S_DISK_CURSOR).l
        bra     disk_screen
disk_back_routine:
        subq.w  #1,(STUB+S_DISK_CURSOR).l
        bra     disk_screen

fader_redraw_routine:                   | D0 = fader: its value at text row 6
        addq.l  #1,(STUB+S_FADER_DRAWS).l
        andi.w  #7,d0
        move.w  d0,d4
        lea     (text_fader).l,a0
        moveq   #0,d0
        moveq   #6,d1
        bsr     print
        moveq   #0,d2
        move.w  d4,d2
        moveq   #6,d0
        moveq   #6,d1
        bsr     print_number
        lea     FADER_VALUES,a0
        moveq   #0,d2
        move.b  (0,a0,d4.w),d2
        moveq   #12,d0
        moveq   #6,d1
        bra     print_number

store_destination:                      | D0 = the new destination
        move.w  d0,STORE_DESTINATION
        addq.l  #1,(STUB+S_STORE_CALLS).l
        move.w  d0,d4
        lea     (text_store).l,a0
        moveq   #0,d0
        moveq   #7,d1
        bsr     print
        moveq   #0,d2
        move.w  d4,d2
        moveq   #12,d0
        moveq   #7,d1
        bra     print_number

init_files_routine:                     | reads INIT.SND and INIT.PFM into the edit records
        lea     (STUB).l,a6
        addq.l  #1,(S_INIT_RUNS,a6)
        clr.l   (S_INIT_SOUND,a6)
        clr.l   (S_INIT_PERF,a6)
        lea     (name_sound).l,a0
        lea     SOUND_EDIT,a1
        move.l  #256,d1
        bsr.s   read_file
        move.l  d0,(S_INIT_SOUND,a6)
        lea     (name_performance).l,a0
        lea     PERF_EDIT,a1
        move.l  #512,d1
        bsr.s   read_file
        move.l  d0,(S_INIT_PERF,a6)
        cmpi.l  #512,d0
        bne.s   9f
        cmpi.l  #256,(S_INIT_SOUND,a6)
        bne.s   9f
        ori.l   #2,(S_BOOT,a6)
9:      rts

| Opens the file named at a0, reads up to d1 bytes to a1 and closes it; d0 = bytes read (0 when
| the file could not be opened).
read_file:
        movem.l d1/a1,-(sp)
        jsr     (FILE_OPEN).l
        movem.l (sp)+,d1/a1
        tst.l   d0
        bmi.s   8f
        move.l  d0,d3                   | handle
        movea.l a1,a0
        jsr     (FILE_READ).l           | D0 handle, D1 count, A0 destination
        move.l  d0,d4
        move.l  d3,d0
        jsr     (FILE_CLOSE).l
        move.l  d4,d0
        rts
8:      moveq   #0,d0
        rts

name_sound:       .asciz "INIT.SND"
name_performance: .asciz "INIT.PFM"
        .even

| Tables: the instrument buttons 0..7, the mode switches with their LEDs, the edit switches with
| their LEDs.
instrument_buttons: .byte 22, 25, 26, 27, 79, 28, 29, 30
mode_switches:      .byte 38, 33, 35, 34, 32, 37, 36, 39
mode_leds:          .byte 64, 69, 21, 74, 26, 10, 22, 51
edit_switches:      .byte 8, 17, 86, 60, 67, 9, 18, 59, 66, 10, 19, 61, 62, 64, 65, 63, 11
edit_leds:          .byte 15, 80, 95, 68, 77, 47, 32, 29, 61, 18, 48, 20, 30, 14, 4, 78, 75
        .even
slot_range:         .byte 0, 127, 1, 0  | minimum, maximum, step of every parameter slot

|==================================================================================================
        .org    IDLE_D0 - 0x1000
idle_d0:
        dbra    d0,idle_d0
        jmp     (service_loop).l

|--------------------------------------------------------------------------------------------------
| A program change on channel 1: D2 = program number, A2 just past it in the ring.
        .org    PROGRAM_CHANGE - 0x1000
program_change:
        lea     (STUB).l,a6
        move.b  0x148806,(S_SELECT_READS,a6)
        move.b  0x14880D,(S_SELECT_READS+1,a6)
        move.b  0x148824,(S_SELECT_READS+2,a6)
        move.b  0x054B41,(S_SELECT_READS+3,a6)
        moveq   #0,d3
        move.b  d2,d3
        andi.w  #0x7F,d3
        btst    #0,0x148820             | bank of the program
        beq.s   1f
        ori.w   #0x80,d3
1:      move.w  d3,CURRENT_PERF         | the current performance
        addq.l  #1,(S_PROGRAMS,a6)
        jmp     (PROGRAM_CHANGE_END).l

        .org    PROGRAM_CHANGE_END - 0x1000
program_change_end:
        rts

|--------------------------------------------------------------------------------------------------
| The voice-board loader: acknowledges each of the boards (count at 0x1050E5) that announced
| itself ready, and returns.
        .org    VOICE_LOADER - 0x1000
voice_loader:
        movem.l d0-d7/a0-a6,-(sp)       | 48E7 FFFE
        lea     (STUB).l,a6
        addq.l  #1,(S_LOADER_RUNS,a6)
        ori.l   #8,(S_BOOT,a6)
        clr.l   (S_LOADER_ACKS,a6)
        moveq   #0,d0
        move.b  MAILBOX_BOARDS,d0
        cmpi.b  #3,d0
        bls.s   1f
        moveq   #3,d0
1:      lea     MAILBOX_READY,a0
        lea     MAILBOX_ACK,a1
        subq.w  #1,d0
        bmi.s   3f
2:      cmpi.b  #0xFF,(a0)+
        bne.s   4f
        move.b  #1,(a1)
        addq.l  #1,(S_LOADER_ACKS,a6)
4:      addq.l  #1,a1
        dbra    d0,2b
3:      movem.l (sp)+,d0-d7/a0-a6
        rts

|--------------------------------------------------------------------------------------------------
| The default performance and sound edit records, at the offsets where OS 1.700 keeps them.
        .org    41518
performance_record:
        .byte   0x60, 0, 0, 0           | 0: volume 96
        .byte   1, 2                    | 4, 5: keyboard-button controllers
        .byte   0, 1                    | 6, 7: button 0 momentary, button 1 toggles
        .byte   0, 6, 1, 9              | 8-11: fader 0 -> instrument 0 CC 7, fader 1 -> instrument 1 CC 10
        .byte   0, 117, 0, 117, 0, 117, 0, 117, 0, 117, 0, 117  | 12-23: faders 2-7 special
        .byte   0, 0, 0, 0              | 24: selected instrument 0
        .byte   1, 2, 0, 0              | 28, 29: control A and B controllers
        .ascii  "TEST PERFORMANCE"      | 32-47: name
        .byte   0x55                    | 48: valid
        .fill   15, 1, 0                | 49-63
instrument_0:
        .byte   0, 0, 1, 3, 100, 64, 0, 127, 0, 64, 64, 0, 0, 0, 0, 0
        .byte   0, 0, 127, 1, 127, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
instrument_1:
        .byte   1, 0, 2, 2, 90, 40, 0, 127, 0, 64, 64, 0, 0, 0, 0, 0
        .byte   0, 0, 127, 1, 127, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
        .fill   6 * 32, 1, 0            | instruments 2-7 off
        .fill   512 - 64 - 8 * 32, 1, 0
sound_record:
        .byte   0x20, 64, 64, 68, 0, 0, 0, 64, 0, 64, 0, 0, 0x20, 64, 64, 68        | 0-15
        .byte   0, 0, 0, 64, 0, 64, 0, 0, 0, 0, 0, 0, 0, 64, 64, 64                 | 16-31
        .byte   64, 0, 0, 0, 64, 0, 64, 0, 0, 0, 0, 0, 0, 64, 64, 64                | 32-47
        .byte   64, 0, 0, 0, 64, 0, 64, 0, 0, 0, 0, 112, 0, 0, 0, 64                | 48-63
        .byte   0, 64, 0, 64, 0, 0, 0, 0, 0, 0, 64, 0, 64, 0, 0, 100                | 64-79
        .byte   0, 64, 64, 64, 60, 0, 0, 64, 0, 64, 0, 0, 64, 0, 0, 64              | 80-95
        .byte   64, 64, 60, 0, 0, 64, 0, 64, 0, 0, 0, 40, 100, 30, 0, 0             | 96-111
        .byte   0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 100, 30, 0, 0, 0, 64                 | 112-127
        .byte   0, 64, 0, 64, 0, 64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0                  | 128-143
        .byte   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0                      | 144-159
        .byte   64, 0, 64, 0, 64, 0, 64, 0, 0, 0, 0, 64, 40, 0, 64, 0               | 160-175
        .byte   0, 64, 0, 0, 64, 0, 40, 0, 64, 0, 0, 64, 0, 0, 64, 0                | 176-191
        .byte   0, 0, 0, 0, 64, 0, 64, 0, 64, 0, 0, 0, 0, 0, 0, 0                  | 192-207
        .byte   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0                      | 208-223
        .byte   64, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 64, 0, 0x55                 | 224-239
        .ascii  "INIT SOUND      "                                                  | 240-255

|--------------------------------------------------------------------------------------------------
        .org    LOADER_STOP - 0x1000
loader_stop:
        jmp     (service).l

        .org    IDLE_D4 - 0x1000
idle_d4:
        dbra    d4,idle_d4
        jmp     (service_loop).l

        .org    PAGE_BACK - 0x1000
        jmp     (page_back_routine).l
        .org    PAGE_NEXT - 0x1000
        jmp     (page_next_routine).l
        .org    INSTRUMENT_SCREEN - 0x1000
        jmp     (instrument_screen).l
        .org    INSTRUMENT_KEY_B - 0x1000
        rts
        .org    INSTRUMENT_KEY_C - 0x1000
        rts
        .org    PERFORMANCE_SCREEN - 0x1000
        jmp     (performance_screen).l
        .org    FADER_REDRAW - 0x1000
        jmp     (fader_redraw_routine).l
        .org    INSTRUMENT_KEY_A - 0x1000
        rts
        .org    BANK_INSTALL_B - 0x1000
        rts
        .org    BANK_INSTALL_A - 0x1000
        rts
        .org    INIT_FILES - 0x1000
        jmp     (init_files_routine).l

        .org    ACTION_CODES - 0x1000
| The key code of each panel action while its button is down. The eight instrument buttons own the
| bits of the action byte (codes 0-7); 69 and 72 also index the disk-menu descriptors (10, 11).
action_codes:
        .irp    a, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21
        .byte   \a + 0x20
        .endr
        .byte   0                       | 22: instrument 0
        .byte   23 + 0x20, 24 + 0x20
        .byte   1, 2, 3                 | 25, 26, 27: instruments 1-3
        .byte   5, 6, 7                 | 28, 29, 30: instruments 5-7
        .irp    a, 31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,54
        .byte   \a + 0x20
        .endr
        .irp    a, 55,56,57,58,59,60,61,62,63,64,65,66,67,68
        .byte   \a + 0x20
        .endr
        .byte   10                      | 69: step back, disk-menu descriptor 10
        .byte   70 + 0x20, 71 + 0x20
        .byte   11                      | 72: step forward, disk-menu descriptor 11
        .byte   73 + 0x20, 74 + 0x20, 75 + 0x20, 76 + 0x20, 77 + 0x20, 78 + 0x20
        .byte   4                       | 79: instrument 4
        .irp    a, 80,81,82,83,84,85,86
        .byte   \a + 0x20
        .endr

        .org    0x028704 - 0x1000
pot_slots:                              | pot p edits slot p; pot 64 none
        .set    slot, 0
        .rept   64
        .byte   slot
        .set    slot, slot + 1
        .endr
        .byte   0x80

        .org    FILE_OPEN - 0x1000      | the firmware's own disk files: none on this disk
        moveq   #-1,d0
        rts
        .org    FILE_CLOSE - 0x1000
        moveq   #-1,d0
        rts
        .org    FILE_READ - 0x1000
        moveq   #-1,d0
        rts

        .org    DISK_FORWARD - 0x1000
        jmp     (disk_forward_routine).l
        .org    DISK_BACK - 0x1000
        jmp     (disk_back_routine).l

|--------------------------------------------------------------------------------------------------
        .org    0x030000 - 0x1000
| 8x8 characters ' ' to 'Z' for the LCD (a set bit is a dark dot, the leftmost pixel in bit 7).
font:
        .fill   13 * 8, 1, 0                 | ' ' and 12 unused characters
        .byte   0x00, 0x00, 0x00, 0x7C, 0x00, 0x00, 0x00, 0x00      | '-'
        .fill   2 * 8, 1, 0                  | 2 unused characters
        .byte   0x38, 0x44, 0x4C, 0x54, 0x64, 0x44, 0x38, 0x00      | '0'
        .byte   0x10, 0x30, 0x10, 0x10, 0x10, 0x10, 0x38, 0x00      | '1'
        .byte   0x38, 0x44, 0x04, 0x08, 0x10, 0x20, 0x7C, 0x00      | '2'
        .byte   0x7C, 0x08, 0x10, 0x08, 0x04, 0x44, 0x38, 0x00      | '3'
        .byte   0x08, 0x18, 0x28, 0x48, 0x7C, 0x08, 0x08, 0x00      | '4'
        .byte   0x7C, 0x40, 0x78, 0x04, 0x04, 0x44, 0x38, 0x00      | '5'
        .byte   0x18, 0x20, 0x40, 0x78, 0x44, 0x44, 0x38, 0x00      | '6'
        .byte   0x7C, 0x04, 0x08, 0x10, 0x20, 0x20, 0x20, 0x00      | '7'
        .byte   0x38, 0x44, 0x44, 0x38, 0x44, 0x44, 0x38, 0x00      | '8'
        .byte   0x38, 0x44, 0x44, 0x3C, 0x04, 0x08, 0x30, 0x00      | '9'
        .byte   0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00      | ':'
        .fill   6 * 8, 1, 0                  | 6 unused characters
        .byte   0x38, 0x44, 0x44, 0x7C, 0x44, 0x44, 0x44, 0x00      | 'A'
        .byte   0x78, 0x44, 0x44, 0x78, 0x44, 0x44, 0x78, 0x00      | 'B'
        .byte   0x38, 0x44, 0x40, 0x40, 0x40, 0x44, 0x38, 0x00      | 'C'
        .byte   0x78, 0x44, 0x44, 0x44, 0x44, 0x44, 0x78, 0x00      | 'D'
        .byte   0x7C, 0x40, 0x40, 0x78, 0x40, 0x40, 0x7C, 0x00      | 'E'
        .byte   0x7C, 0x40, 0x40, 0x78, 0x40, 0x40, 0x40, 0x00      | 'F'
        .byte   0x38, 0x44, 0x40, 0x5C, 0x44, 0x44, 0x3C, 0x00      | 'G'
        .byte   0x44, 0x44, 0x44, 0x7C, 0x44, 0x44, 0x44, 0x00      | 'H'
        .byte   0x38, 0x10, 0x10, 0x10, 0x10, 0x10, 0x38, 0x00      | 'I'
        .byte   0x1C, 0x08, 0x08, 0x08, 0x08, 0x48, 0x30, 0x00      | 'J'
        .byte   0x44, 0x48, 0x50, 0x60, 0x50, 0x48, 0x44, 0x00      | 'K'
        .byte   0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x7C, 0x00      | 'L'
        .byte   0x44, 0x6C, 0x54, 0x54, 0x44, 0x44, 0x44, 0x00      | 'M'
        .byte   0x44, 0x44, 0x64, 0x54, 0x4C, 0x44, 0x44, 0x00      | 'N'
        .byte   0x38, 0x44, 0x44, 0x44, 0x44, 0x44, 0x38, 0x00      | 'O'
        .byte   0x78, 0x44, 0x44, 0x78, 0x40, 0x40, 0x40, 0x00      | 'P'
        .byte   0x38, 0x44, 0x44, 0x44, 0x54, 0x48, 0x34, 0x00      | 'Q'
        .byte   0x78, 0x44, 0x44, 0x78, 0x50, 0x48, 0x44, 0x00      | 'R'
        .byte   0x3C, 0x40, 0x40, 0x38, 0x04, 0x04, 0x78, 0x00      | 'S'
        .byte   0x7C, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x00      | 'T'
        .byte   0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x38, 0x00      | 'U'
        .byte   0x44, 0x44, 0x44, 0x44, 0x44, 0x28, 0x10, 0x00      | 'V'
        .byte   0x44, 0x44, 0x44, 0x54, 0x54, 0x54, 0x28, 0x00      | 'W'
        .byte   0x44, 0x44, 0x28, 0x10, 0x28, 0x44, 0x44, 0x00      | 'X'
        .byte   0x44, 0x44, 0x28, 0x10, 0x10, 0x10, 0x10, 0x00      | 'Y'
        .byte   0x7C, 0x04, 0x08, 0x10, 0x20, 0x40, 0x7C, 0x00      | 'Z'

        .org    302767                  | the size of an OS 1.700 master image
        .byte   0
