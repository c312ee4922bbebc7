| A stand-in for another operating system: the test master with the version text "1.680" and its
| program-change handler away from the addresses of OS 1.700 (see stub_master.s).
        .equ    MOVED_PROGRAM_CHANGE, 1
        .equ    VERSION_1680, 1
        .include "stub_master.s"
