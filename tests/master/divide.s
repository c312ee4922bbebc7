| Divides 0 by 1 over and over: 136 cycles an instruction, so that a long budget runs out
| quickly and ends inside an instruction (the last one overshoots it).
        .include "image_head.s"
main:   moveq   #0,d0
        moveq   #1,d1
loop:   divu.w  d1,d0
        bra.s   loop
        .include "image_tail.s"
