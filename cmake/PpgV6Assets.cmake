# The PPG V6 tables built into the program. A small tool computes every key wave of our own V6
# EPROM image (assets/ppgv6/PpgV6TableGenerator.cpp), decodes the image with the program's own
# PPG decoder and writes the decoded tables as a C++ byte array, which vantrel_dsp compiles. The
# image itself is kept beside it for the tests and the fuzz driver.

set(VANTREL_PPGV6_DIR "${CMAKE_BINARY_DIR}/generated/ppgv6")
set(VANTREL_PPGV6_IMAGE "${VANTREL_PPGV6_DIR}/ppgv6.rom")
set(VANTREL_PPGV6_SOURCE "${VANTREL_PPGV6_DIR}/PpgV6Wavetables.cpp")

add_executable(vantrel_ppgv6_generator
    "${CMAKE_SOURCE_DIR}/assets/ppgv6/PpgV6TableGenerator.cpp"
    "${CMAKE_SOURCE_DIR}/source/dsp/PpgWaveRom.cpp")
target_include_directories(vantrel_ppgv6_generator PRIVATE "${CMAKE_SOURCE_DIR}/source")
target_compile_options(vantrel_ppgv6_generator PRIVATE -Wall -Wextra)

add_custom_command(
    OUTPUT "${VANTREL_PPGV6_IMAGE}" "${VANTREL_PPGV6_SOURCE}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${VANTREL_PPGV6_DIR}"
    COMMAND vantrel_ppgv6_generator "${VANTREL_PPGV6_IMAGE}" "${VANTREL_PPGV6_SOURCE}"
    DEPENDS vantrel_ppgv6_generator
    COMMENT "Computing the built-in PPG V6 wavetables"
    VERBATIM)

target_sources(vantrel_dsp PRIVATE "${VANTREL_PPGV6_SOURCE}")
