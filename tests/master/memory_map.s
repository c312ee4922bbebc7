| Touches every device of the board once and leaves what it read at 0x0800 onwards; 0x08FF = 0xAA
| marks the end. The host presses buttons 3 and 25, sets analog channel 16 and puts 0x90 into
| serial port 1 before the first cycle.
        .include "image_head.s"
        .equ    result, 0x800

main:   move.b  #0x5A,0xA00010          | LCD video RAM
        move.b  0xA00010,result+0
        move.b  0x980003,result+1       | switch word 0, low byte (button 3 down)
        move.b  0x980004,result+2       | switch word 1, high byte (button 25 down)
        move.b  #0x44,0x980006          | not a one-hot select: recorded like any I/O byte
        move.b  0x980006,result+3
        tst.b   0x9C0020                | selects analog channel 16
        move.b  0x9E0001,result+4
        move.b  #0x33,0x900000          | this window always reads 0xFF
        move.b  0x900000,result+5
        move.b  #0x12,0x9A0003          | LED word 0, low byte
        move.b  #0x80,0x9A0010          | LED word 3, high byte
        move.b  #0xFF,0xBE0005          | VIA DDRB: all outputs
        move.b  #0x60,0xBE0001          | VIA ORB: LCD page 3
        move.b  0xBE0001,result+7
        move.b  0xBE0003,result+8       | VIA port A, all inputs
        move.b  0xBA0001,result+9       | serial port 1 status: a byte waits
        move.b  0xBA0003,result+10      | serial port 1 data
        move.b  0xBA0001,result+11      | status: ring empty again
        move.b  0xBA0003,result+12      | empty ring reads 0
        move.b  0xA80009,result+13      | floppy controller main status
        move.b  0x400000,result+14      | nothing there
        move.b  #0x77,0xAA0010          | a recorded I/O page
        move.b  0xAA0010,result+15
        move.b  #3,0xB80001             | master reset of the three serial ports
        move.b  #3,0xBA0001
        move.b  #3,0xBC0001
        move.b  #0x7F,0xBE001D          | disable every VIA interrupt source
        move.b  #0xAA,result+0xFF
halt:   stop    #0x2700
        bra.s   halt
        .include "image_tail.s"
