| The factory-table stand-in image whose routine reads outside the RAM for table 5.
        .set    HANG_TABLE, -1
        .set    WRITE_TABLE, -1
        .set    READ_TABLE, 5
        .include "factory_image.inc"
