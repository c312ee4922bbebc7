| The smallest program the 68000 blob helper can show: two jumps at the head of an image that
| is loaded at 0x1000, and a counting loop. The test reads the assembled bytes back.
        .text
start:  jmp     (entry).l               | 4EF9 0000 100C
        jmp     (entry).l               | 4EF9 0000 100C
entry:  moveq   #5,%d0                  | 7005
loop:   subq.l  #1,%d0                  | 5380
        bne.s   loop                    | 66FC
        stop    #0x2700                 | 4E72 2700
        .org    0x20
        .byte   0xCA, 0xFE              | at image offset 0x20, address 0x1020
