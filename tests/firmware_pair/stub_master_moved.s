| The test master operating system with its program-change handler away from the addresses of
| OS 1.700 (see stub_master.s): the host's selection hooks never see it run.
        .equ    MOVED_PROGRAM_CHANGE, 1
        .include "stub_master.s"
