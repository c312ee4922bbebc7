# A clone of the repository alone must configure, build and pass its tests: nothing the build
# needs may come from beside the clone. These checks stop the configure step, with the file's
# name, when a source or a program to assemble lies outside both the source and the build tree.
# Installed packages (JUCE, GoogleTest, Google Benchmark) reach the build as imported or
# interface targets and are not the project's sources, so they are not checked.

# vantrel_require_in_tree(<path> <what it is>)
# Fails the configure step unless <path> (relative paths from the current source folder) lies
# inside the source or the build tree. Symbolic links are resolved first, so a link inside the
# tree that points out of it is caught too.
function(vantrel_require_in_tree path what)
    get_filename_component(resolved "${path}" REALPATH BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    get_filename_component(source_root "${PROJECT_SOURCE_DIR}" REALPATH)
    get_filename_component(build_root "${PROJECT_BINARY_DIR}" REALPATH)
    cmake_path(IS_PREFIX source_root "${resolved}" NORMALIZE in_source)
    cmake_path(IS_PREFIX build_root "${resolved}" NORMALIZE in_build)
    if(NOT in_source AND NOT in_build)
        message(FATAL_ERROR
            "${what} '${path}' lies outside the repository (resolved to '${resolved}'). "
            "A clone must build and test with nothing beside it: keep the file under "
            "${source_root}, or generate it in the build tree. Data that is only optional "
            "belongs behind a cache path whose test is added only when the data is there.")
    endif()
endfunction()

# vantrel_check_sources_in_tree(<folder>)
# Checks the sources of every target defined in <folder> and the folders below it.
function(vantrel_check_sources_in_tree folder)
    get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "INTERFACE_LIBRARY")
            continue()
        endif()
        get_target_property(sources ${target} SOURCES)
        get_target_property(target_dir ${target} SOURCE_DIR)
        foreach(source IN LISTS sources)
            if(source MATCHES "^\\$<") # generator expressions name generated or imported files
                continue()
            endif()
            get_filename_component(absolute "${source}" ABSOLUTE BASE_DIR "${target_dir}")
            vantrel_require_in_tree("${absolute}" "Source file of ${target}")
        endforeach()
    endforeach()
    get_property(children DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
    foreach(child IN LISTS children)
        vantrel_check_sources_in_tree("${child}")
    endforeach()
endfunction()
