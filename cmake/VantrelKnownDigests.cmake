# The digests of the genuine OS 1.700 firmware pair and of the factory wavetables decoded from
# its master image. The project holds no genuine images to take them from, so they are empty by
# default: no pair is then classed as verified and the factory decoder never runs. Whoever owns
# the instrument's images may supply the digests when configuring, e.g.
#     cmake -S . -B build -DVANTREL_MASTER_SHA256=<sha256sum of w2sys.bin> \
#           -DVANTREL_VOICE_SHA256=<sha256sum of wdv.sys> -DVANTREL_FACTORY_TABLES_SHA256=<digest>
# A pair whose two digests match is verified and boots with the 1.700 start-up steps; the factory
# tables are decoded from a master image that matches, when their decoded bytes match the third.

include("${CMAKE_CURRENT_LIST_DIR}/KnownDigestsFile.cmake")

set(VANTREL_MASTER_SHA256 "" CACHE STRING "SHA-256 of the genuine OS 1.700 master image (w2sys.bin); empty: none is verified")
set(VANTREL_VOICE_SHA256 "" CACHE STRING "SHA-256 of the genuine OS 1.700 voice image (wdv.sys); empty: none is verified")
set(VANTREL_FACTORY_TABLES_SHA256 "" CACHE STRING
    "SHA-256 of the 262144 bytes the factory-table routine of the genuine master image produces; empty: never decoded")

set(VANTREL_KNOWN_DIGESTS_DIR "${CMAKE_BINARY_DIR}/generated/known-digests")
vantrel_write_known_digests("${VANTREL_KNOWN_DIGESTS_DIR}/KnownDigests.inc"
    "${VANTREL_MASTER_SHA256}" "${VANTREL_VOICE_SHA256}" "${VANTREL_FACTORY_TABLES_SHA256}")

if(VANTREL_FACTORY_TABLES_SHA256 AND NOT VANTREL_MASTER_SHA256)
    message(WARNING "VANTREL_FACTORY_TABLES_SHA256 is set without VANTREL_MASTER_SHA256: the factory tables are decoded only "
                    "from a master image whose digest is known, so they will not be decoded.")
endif()
