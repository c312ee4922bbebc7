| The factory-table stand-in image whose routine writes outside the RAM for table 5.
        .set    HANG_TABLE, -1
        .set    WRITE_TABLE, 5
        .set    READ_TABLE, -1
        .include "factory_image.inc"
