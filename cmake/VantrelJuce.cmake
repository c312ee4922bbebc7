# Every JUCE module the system uses, compiled once into one static library that the subsystem
# libraries, the plug-in's shared code, the tests and the benchmarks all link. The plug-in
# format wrappers (VST3, Standalone) are compiled by juce_add_plugin on top of it.

add_library(vantrel_juce STATIC)

target_link_libraries(vantrel_juce
    PRIVATE
        juce::juce_core
        juce::juce_cryptography
        juce::juce_events
        juce::juce_data_structures
        juce::juce_audio_basics
        juce::juce_audio_devices
        juce::juce_audio_formats
        juce::juce_audio_processors
        juce::juce_audio_utils
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
    PUBLIC
        juce::juce_recommended_config_flags)


target_compile_definitions(vantrel_juce
    PUBLIC
        # Debian's JUCE is built without these; the system needs none of them.
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    INTERFACE
        $<TARGET_PROPERTY:vantrel_juce,COMPILE_DEFINITIONS>)

target_include_directories(vantrel_juce
    INTERFACE
        $<TARGET_PROPERTY:vantrel_juce,INCLUDE_DIRECTORIES>)

set_target_properties(vantrel_juce PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)

# Debian builds juce_graphics against the system libpng and libjpeg, and CMake puts them on link
# lines ahead of this archive; with the toolchain's default --as-needed they would be dropped
# before anything asks for them. Targets that link this library directly get the option from
# here; the plug-in's format wrappers, which link it through the shared code, call this.
function(vantrel_keep_system_libraries target)
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
        target_link_options(${target} PRIVATE "LINKER:--no-as-needed")
    endif()
endfunction()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_link_libraries(vantrel_juce PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    target_link_options(vantrel_juce INTERFACE "LINKER:--no-as-needed")
endif()
