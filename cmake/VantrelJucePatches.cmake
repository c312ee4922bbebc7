# Our own changes to the framework. JUCE is the system's (Debian's 7.0.5) and stays so; where it
# must behave differently, a readable patch file under cmake/juce-patches/ says how. A module that
# a patch touches is copied into the build tree, the patches are applied to the copy, and the build
# compiles the copy instead of the system's module. A patch that no longer applies (another
# framework version) stops the configuration with a message naming it.
#
# A patch is a unified diff (diff -ru, or git diff) of files under the modules folder, with one
# leading path component (a/ and b/) before the module's name: "+++ b/juce_gui_basics/native/...".
# Text before the first "---" line explains the change; the patch program skips it. The
# framework's files end their lines with CR LF: the copies of the files a patch names get plain LF
# endings before it is applied, so that the patch files stay plain text.
#
# As a script (the tests run it so): cmake -DMODULES=<modules folder> -DCOPY=<copy folder>
#     -DPATCHES=<patch;...> -P VantrelJucePatches.cmake

# vantrel_juce_patched_modules(<patch files> <out variable>)
# The modules the patches touch, each once.
function(vantrel_juce_patched_modules patches out)
    set(modules "")
    foreach(patch IN LISTS patches)
        _vantrel_juce_patch_files("${patch}" files)
        foreach(file IN LISTS files)
            string(REGEX REPLACE "/.*$" "" module "${file}")
            list(APPEND modules "${module}")
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES modules)
    set(${out} "${modules}" PARENT_SCOPE)
endfunction()

# The files a patch changes, relative to the modules folder.
function(_vantrel_juce_patch_files patch out)
    if(NOT EXISTS "${patch}")
        message(FATAL_ERROR "Framework patch ${patch} does not exist.")
    endif()
    file(STRINGS "${patch}" targets REGEX "^\\+\\+\\+ ")
    set(files "")
    foreach(line IN LISTS targets)
        # "+++ b/juce_module/path<TAB>timestamp": the path without its first component.
        string(REGEX REPLACE "^\\+\\+\\+ ([^\t]*).*$" "\\1" path "${line}")
        string(STRIP "${path}" path)
        if(NOT path MATCHES "^[^/]+/(juce_[A-Za-z0-9_]+/.+)$")
            message(FATAL_ERROR "Framework patch ${patch}: \"${path}\" is not a path of the form "
                "b/juce_<module>/<file> (a diff made in the modules folder, with a/ and b/).")
        endif()
        list(APPEND files "${CMAKE_MATCH_1}")
    endforeach()
    if(NOT files)
        message(FATAL_ERROR "Framework patch ${patch} changes no file.")
    endif()
    list(REMOVE_DUPLICATES files)
    set(${out} "${files}" PARENT_SCOPE)
endfunction()

# vantrel_juce_patch_tree(<modules folder> <copy folder> <patch files>)
# Copies every module the patches touch from <modules folder> into <copy folder> and applies the
# patches in their order. Done again only when a patch, the patch list or a module's files change;
# otherwise the copy (and so the build of it) is left as it is.
function(vantrel_juce_patch_tree modules_dir copy_dir patches)
    vantrel_juce_patched_modules("${patches}" modules)

    # What the copy is made from: the patches' text and every file of the modules (its name, size
    # and time).
    set(fingerprint "${modules_dir}\n")
    foreach(patch IN LISTS patches)
        file(SHA256 "${patch}" digest)
        get_filename_component(name "${patch}" NAME)
        string(APPEND fingerprint "${name} ${digest}\n")
    endforeach()
    foreach(module IN LISTS modules)
        if(NOT IS_DIRECTORY "${modules_dir}/${module}")
            message(FATAL_ERROR "A framework patch changes the module ${module}, which is not in "
                "${modules_dir}. Patches: ${patches}")
        endif()
        file(GLOB_RECURSE module_files LIST_DIRECTORIES FALSE "${modules_dir}/${module}/*")
        list(SORT module_files)
        foreach(file IN LISTS module_files)
            file(SIZE "${file}" size)
            file(TIMESTAMP "${file}" time "%s" UTC)
            string(APPEND fingerprint "${file} ${size} ${time}\n")
        endforeach()
    endforeach()
    string(SHA256 fingerprint "${fingerprint}")

    set(stamp "${copy_dir}/.vantrel-patches")
    if(EXISTS "${stamp}")
        file(READ "${stamp}" previous)
        if(previous STREQUAL fingerprint)
            return()
        endif()
    endif()

    find_program(VANTREL_PATCH_PROGRAM patch)
    if(NOT VANTREL_PATCH_PROGRAM)
        message(FATAL_ERROR "The program 'patch' applies the framework patches (${patches}); "
            "install it (Debian package 'patch', which scripts/setup.sh installs).")
    endif()

    file(REMOVE_RECURSE "${copy_dir}")
    file(MAKE_DIRECTORY "${copy_dir}")
    foreach(module IN LISTS modules)
        # The copy keeps the files' times: a file no patch changes does not look newer than the
        # objects built from it before.
        file(COPY "${modules_dir}/${module}" DESTINATION "${copy_dir}")
    endforeach()

    foreach(patch IN LISTS patches)
        _vantrel_juce_patch_files("${patch}" files)
        foreach(file IN LISTS files)
            if(NOT EXISTS "${copy_dir}/${file}")
                file(REMOVE_RECURSE "${copy_dir}")
                get_filename_component(name "${patch}" NAME)
                message(FATAL_ERROR "Framework patch ${name} no longer applies: ${file} is not "
                    "in ${modules_dir}. Remake ${patch} for this framework version.")
            endif()
            file(READ "${copy_dir}/${file}" text)
            string(REPLACE "\r\n" "\n" text "${text}")
            file(WRITE "${copy_dir}/${file}" "${text}")
        endforeach()

        # No fuzz: every line of context must still be there. Rejects are not kept (the copy goes).
        execute_process(
            COMMAND "${VANTREL_PATCH_PROGRAM}" -p1 --batch --forward --fuzz=0 --no-backup-if-mismatch
                    --reject-file=- -d "${copy_dir}" -i "${patch}"
            RESULT_VARIABLE result
            OUTPUT_VARIABLE output
            ERROR_VARIABLE output)
        if(NOT result EQUAL 0)
            file(REMOVE_RECURSE "${copy_dir}")
            get_filename_component(name "${patch}" NAME)
            message(FATAL_ERROR "Framework patch ${name} no longer applies to the modules in "
                "${modules_dir}:\n${output}\nRemake ${patch} for this framework version (see "
                "cmake/VantrelJucePatches.cmake).")
        endif()
    endforeach()

    file(WRITE "${stamp}" "${fingerprint}")
endfunction()

# vantrel_use_patched_juce(<patch folder>)
# After find_package(JUCE): patches the modules that the patches in <patch folder> touch into
# <build>/juce-patched and makes every framework target compile those copies. The copy folder goes
# ahead of the system's on every module's include path, so that a file anywhere that includes
# <juce_gui_basics/...> gets the patched module's headers, never a mix of both.
function(vantrel_use_patched_juce patch_dir)
    file(GLOB patches CONFIGURE_DEPENDS "${patch_dir}/*.patch")
    list(SORT patches)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patches})
    if(NOT patches)
        return()
    endif()
    if(NOT JUCE_MODULES_DIR)
        message(FATAL_ERROR "vantrel_use_patched_juce: call it after find_package(JUCE).")
    endif()

    set(copy_dir "${CMAKE_BINARY_DIR}/juce-patched")
    vantrel_juce_patch_tree("${JUCE_MODULES_DIR}" "${copy_dir}" "${patches}")
    vantrel_juce_patched_modules("${patches}" patched)

    get_property(module_targets GLOBAL PROPERTY _juce_module_names)
    set(wrapper_targets juce_audio_plugin_client_utils)
    foreach(kind Standalone Unity VST VST3 LV2 AU AUv3 AAX)
        list(APPEND wrapper_targets juce_audio_plugin_client_${kind})
    endforeach()

    foreach(target IN LISTS module_targets wrapper_targets)
        if(NOT TARGET ${target})
            continue()
        endif()
        foreach(property INTERFACE_SOURCES INTERFACE_JUCE_MODULE_SOURCES INTERFACE_JUCE_MODULE_HEADERS)
            get_target_property(files ${target} ${property})
            if(NOT files)
                continue()
            endif()
            foreach(module IN LISTS patched)
                string(REPLACE "${JUCE_MODULES_DIR}/${module}/" "${copy_dir}/${module}/" files "${files}")
            endforeach()
            set_target_properties(${target} PROPERTIES ${property} "${files}")
        endforeach()
    endforeach()

    foreach(target IN LISTS module_targets)
        get_target_property(includes ${target} INTERFACE_INCLUDE_DIRECTORIES)
        if(NOT includes)
            set(includes "")
        endif()
        set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${copy_dir};${includes}")
        if(target IN_LIST patched)
            set_target_properties(${target} PROPERTIES INTERFACE_JUCE_MODULE_PATH "${copy_dir}")
        endif()
    endforeach()

    message(STATUS "Framework modules patched from ${patch_dir}: ${patched} (compiled from ${copy_dir})")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    if(NOT MODULES OR NOT COPY OR NOT PATCHES)
        message(FATAL_ERROR "usage: cmake -DMODULES=<modules folder> -DCOPY=<copy folder> "
            "-DPATCHES=<patch;...> -P VantrelJucePatches.cmake")
    endif()
    vantrel_juce_patch_tree("${MODULES}" "${COPY}" "${PATCHES}")
endif()
