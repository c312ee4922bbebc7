# The file that gives the firmware bundle and the factory-table decoder their known SHA-256
# digests: three C string macros, written only when its text changes (so that a configure run
# with the same digests rebuilds nothing). Used at configure time for the build's own digests and,
# in script mode, at build time for digests taken from files.

# Fails with a message naming `what` unless `value` is empty or 64 hexadecimal digits; sets
# `out_var` to the value in lower case.
function(vantrel_checked_sha256 out_var what value)
    string(STRIP "${value}" value)
    if(NOT value STREQUAL "" AND NOT value MATCHES "^[0-9a-fA-F]+$")
        message(FATAL_ERROR "${what} must be a SHA-256 digest of 64 hexadecimal digits (or empty), not \"${value}\".")
    endif()
    string(LENGTH "${value}" length)
    if(NOT value STREQUAL "" AND NOT length EQUAL 64)
        message(FATAL_ERROR "${what} must be a SHA-256 digest of 64 hexadecimal digits (or empty); \"${value}\" has ${length}.")
    endif()
    string(TOLOWER "${value}" value)
    set(${out_var} "${value}" PARENT_SCOPE)
endfunction()

function(vantrel_write_known_digests file master voice tables)
    vantrel_checked_sha256(master "VANTREL_MASTER_SHA256 (the master image's digest)" "${master}")
    vantrel_checked_sha256(voice "VANTREL_VOICE_SHA256 (the voice image's digest)" "${voice}")
    vantrel_checked_sha256(tables "VANTREL_FACTORY_TABLES_SHA256 (the decoded factory tables' digest)" "${tables}")
    set(text "// Written by the build: the digests this build verifies against (empty: none).\n")
    string(APPEND text "#define VANTREL_KNOWN_MASTER_SHA256 \"${master}\"\n")
    string(APPEND text "#define VANTREL_KNOWN_VOICE_SHA256 \"${voice}\"\n")
    string(APPEND text "#define VANTREL_KNOWN_FACTORY_TABLES_SHA256 \"${tables}\"\n")
    set(old "")
    if(EXISTS "${file}")
        file(READ "${file}" old)
    endif()
    if(NOT old STREQUAL text)
        file(WRITE "${file}" "${text}")
    endif()
endfunction()

# Script mode: cmake -DOUTPUT=<file> -DMASTER_FILE=<image> -DVOICE_FILE=<image>
#                    [-DTABLES_SHA256=<digest>] -P KnownDigestsFile.cmake
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    file(SHA256 "${MASTER_FILE}" master)
    file(SHA256 "${VOICE_FILE}" voice)
    vantrel_write_known_digests("${OUTPUT}" "${master}" "${voice}" "${TABLES_SHA256}")
endif()
