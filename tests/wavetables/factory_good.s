| The factory-table stand-in image: every table run reaches the stop address.
        .set    HANG_TABLE, -1
        .set    WRITE_TABLE, -1
        .set    READ_TABLE, -1
        .include "factory_image.inc"
