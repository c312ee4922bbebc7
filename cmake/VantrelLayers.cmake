# Which folder may include which. The plug-in's processor sits below its editor: the editor's
# library links the processor's, and nothing in the processor may name the editor, or the
# processor would no longer build, test and run without a window. The linker catches a call
# across the line only in programs that link the processor alone; these checks catch the include
# itself, and a name of the editor's class (a friend that would let the editor read the
# processor's private state), in any file of the folder. It runs when the build is configured and, as a test, on
# every test run (a changed include does not configure the build again).
#
# As a script: cmake -DFOLDER=<folder> -DFRAGMENT=<path fragment> [-DWHOSE=<whose>] -P VantrelLayers.cmake
#         or: cmake -DFOLDER=<folder> -DNAME=<class> [-DWHOSE=<whose>] -P VantrelLayers.cmake

# vantrel_layer_sources(<folder> <caller> <folder variable> <files variable>)
# Sets <folder variable> to <folder> made absolute (relative to the project's top folder) and
# <files variable> to the sources and headers under it; stops with an error naming <caller> when
# it is not a folder.
function(vantrel_layer_sources folder caller folder_variable files_variable)
    if(NOT IS_ABSOLUTE "${folder}")
        set(folder "${PROJECT_SOURCE_DIR}/${folder}")
    endif()
    if(NOT IS_DIRECTORY "${folder}")
        message(FATAL_ERROR "${caller}: '${folder}' is not a folder")
    endif()
    file(GLOB_RECURSE files "${folder}/*.h" "${folder}/*.cpp")
    set(${folder_variable} "${folder}" PARENT_SCOPE)
    set(${files_variable} "${files}" PARENT_SCOPE)
endfunction()

# vantrel_forbid_includes(<folder> <path fragment> <whose>)
# Stops with an error naming the file when a source or header under <folder> (absolute, or
# relative to the project's top folder) includes a file whose path holds <path fragment>
# ("plugin/editor/"), also when it reaches that folder by a relative path ("../editor/").
function(vantrel_forbid_includes folder fragment whose)
    vantrel_layer_sources("${folder}" vantrel_forbid_includes folder files)
    string(REGEX REPLACE "/+$" "" bare "${fragment}")
    get_filename_component(leaf "${bare}" NAME)
    foreach(file IN LISTS files)
        file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
        foreach(line IN LISTS lines)
            string(REGEX MATCH "[<\"]([^>\"]*)[>\"]" quoted "${line}")
            set(included "${CMAKE_MATCH_1}")
            string(FIND "${included}" "${fragment}" at)
            string(FIND "${included}" "../${leaf}/" relative)
            if(at GREATER_EQUAL 0 OR relative GREATER_EQUAL 0)
                message(FATAL_ERROR "${file} includes ${included}: the files in ${folder} must "
                    "not include ${whose} files (${fragment}). Move what both sides need below the "
                    "line, or reach it through an interface the lower side defines.")
            endif()
        endforeach()
    endforeach()
endfunction()

# vantrel_forbid_names(<folder> <name> <whose>)
# Stops with an error naming the file when a source or header under <folder> names the class
# <name> of the side above as a word of its code (a declaration, a friend): the lower side then
# knows the upper one, and the upper one may reach past what the lower side publishes for it.
function(vantrel_forbid_names folder name whose)
    vantrel_layer_sources("${folder}" vantrel_forbid_names folder files)
    foreach(file IN LISTS files)
        file(STRINGS "${file}" lines REGEX "${name}")
        foreach(line IN LISTS lines)
            string(REGEX REPLACE "//.*$" "" code "${line}")
            if(code MATCHES "(^|[^A-Za-z0-9_])${name}($|[^A-Za-z0-9_])")
                message(FATAL_ERROR "${file} names ${name}: the files in ${folder} must not name "
                    "${whose} class. Publish what it needs as methods or an interface of this side.")
            endif()
        endforeach()
    endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    if(NOT FOLDER OR (NOT FRAGMENT AND NOT NAME))
        message(FATAL_ERROR "usage: cmake -DFOLDER=<folder> -DFRAGMENT=<path fragment> | -DNAME=<class> -P VantrelLayers.cmake")
    endif()
    if(NOT WHOSE)
        set(WHOSE "that folder's")
    endif()
    if(FRAGMENT)
        vantrel_forbid_includes("${FOLDER}" "${FRAGMENT}" "${WHOSE}")
    endif()
    if(NAME)
        vantrel_forbid_names("${FOLDER}" "${NAME}" "${WHOSE}")
    endif()
endif()
