# Turns a readable 68000 assembly source into a raw binary image with Debian's cross binutils
# (package binutils-m68k-linux-gnu): m68k-linux-gnu-as, then objcopy -O binary.
#
#   vantrel_assemble_m68k(<source.s> <output.bin> [OFFSET <hex address of the first byte>])
#
# Includes (.include) are looked up beside the source and in the calling folder.
# OFFSET is the 68000 address of the image's first byte (default 0): labels resolve to absolute
# addresses from there, and `.org N` in the source places code at image offset N, that is at
# address OFFSET + N. Appends the output to the list VANTREL_M68K_BLOBS in the caller's scope.

find_program(VANTREL_M68K_AS m68k-linux-gnu-as REQUIRED)
find_program(VANTREL_M68K_LD m68k-linux-gnu-ld REQUIRED)
find_program(VANTREL_M68K_OBJCOPY m68k-linux-gnu-objcopy REQUIRED)

function(vantrel_assemble_m68k source output)
    cmake_parse_arguments(ARG "" "OFFSET" "" ${ARGN})
    if(NOT ARG_OFFSET)
        set(ARG_OFFSET 0)
    endif()
    get_filename_component(source "${source}" ABSOLUTE)
    vantrel_require_in_tree("${source}" "68000 program")
    get_filename_component(source_dir "${source}" DIRECTORY)
    get_filename_component(name "${output}" NAME_WE)
    get_filename_component(outdir "${output}" DIRECTORY)
    set(object "${outdir}/${name}.o")
    set(linked "${outdir}/${name}.elf")
    set(depfile "${outdir}/${name}.d")
    add_custom_command(
        OUTPUT "${object}" "${output}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${outdir}"
        COMMAND ${VANTREL_M68K_AS} -m68000 --register-prefix-optional -I "${CMAKE_CURRENT_SOURCE_DIR}" -I "${source_dir}"
                --MD "${depfile}" -o "${object}" "${source}"
        COMMAND ${VANTREL_M68K_LD} -Ttext=${ARG_OFFSET} --no-warn-rwx-segments -o "${linked}" "${object}"
        COMMAND ${VANTREL_M68K_OBJCOPY} -O binary -j .text "${linked}" "${output}"
        DEPENDS "${source}"
        DEPFILE "${depfile}"
        COMMENT "Assembling 68000 program ${name}"
        VERBATIM)
    set(VANTREL_M68K_BLOBS ${VANTREL_M68K_BLOBS} "${output}" PARENT_SCOPE)
endfunction()

# vantrel_add_m68k_programs(<target> <blob folder> <program.s>[=<load address>] ...)
# Assembles each program into <blob folder>/<program>.bin before <target> builds.
function(vantrel_add_m68k_programs target blob_dir)
    set(VANTREL_M68K_BLOBS)
    foreach(entry IN LISTS ARGN)
        string(REPLACE "=" ";" parts "${entry}")
        list(GET parts 0 source)
        list(LENGTH parts count)
        get_filename_component(stem "${source}" NAME_WE)
        if(count GREATER 1)
            list(GET parts 1 offset)
            vantrel_assemble_m68k("${source}" "${blob_dir}/${stem}.bin" OFFSET ${offset})
        else()
            vantrel_assemble_m68k("${source}" "${blob_dir}/${stem}.bin")
        endif()
    endforeach()
    if(VANTREL_M68K_BLOBS)
        add_custom_target(${target}_blobs DEPENDS ${VANTREL_M68K_BLOBS})
        add_dependencies(${target} ${target}_blobs)
    endif()
endfunction()
