| The factory-table stand-in image whose routine never returns for table 2.
        .set    HANG_TABLE, 2
        .set    WRITE_TABLE, -1
        .set    READ_TABLE, -1
        .include "factory_image.inc"
