# JUCE 8 comes from Debian's juce-modules-source packages, unpacked by
# scripts/setup.sh into .deps/juce. We include JUCE's CMake utilities directly
# (not JUCEConfig.cmake) so that the LV2 and VST3 helper tools are built from
# source instead of using the packaged binaries, which need a newer C library.
set(TARNEL_JUCE_ROOT "${CMAKE_SOURCE_DIR}/.deps/juce" CACHE PATH "Folder with the unpacked JUCE packages")

file(GLOB _tarnel_juce_cmake_dirs "${TARNEL_JUCE_ROOT}/usr/lib/*/cmake/JUCE-*")
if(NOT _tarnel_juce_cmake_dirs)
    message(FATAL_ERROR "JUCE not found under ${TARNEL_JUCE_ROOT}; run scripts/setup.sh first")
endif()
list(GET _tarnel_juce_cmake_dirs 0 TARNEL_JUCE_CMAKE_DIR)
set(JUCE_MODULES_DIR "${TARNEL_JUCE_ROOT}/usr/share/juce/modules" CACHE INTERNAL "The path to JUCE modules")

include("${TARNEL_JUCE_CMAKE_DIR}/JUCEModuleSupport.cmake")
include("${TARNEL_JUCE_CMAKE_DIR}/JUCEUtils.cmake")

# The modules our targets need: the processors module and what it depends on, for every one of them,
# and the audio devices and player for the Standalone. No other module is added.
set(_tarnel_juce_core_modules juce_core juce_events juce_data_structures juce_graphics juce_gui_basics
    juce_gui_extra juce_audio_basics juce_audio_formats)
set(_tarnel_juce_device_modules juce_audio_devices juce_audio_utils)
foreach(_m ${_tarnel_juce_core_modules} juce_audio_processors ${_tarnel_juce_device_modules}
           juce_audio_plugin_client)
    juce_add_module("${JUCE_MODULES_DIR}/${_m}" ALIAS_NAMESPACE juce)
endforeach()

# Debian's JUCE leaves out its bundled codecs and links the system ones.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TARNEL_SYSTEM_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisfile vorbisenc ogg zlib)

# JUCE's settings, for every target that includes a JUCE header: the modules, the plug-ins' wrappers,
# our sources and the tests must all see the same ones.
set(TARNEL_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# JUCE's modules are compiled once per build tree, into static libraries:
# - tarnel_juce_core: every module but the processors module and the devices;
# - tarnel_juce: the processors module, for the plug-ins, Kick Feed, tarnel-render, the tests and the
#   fuzz targets (it brings tarnel_juce_core);
# - tarnel_juce_devices: the audio devices and the player, which only the Standalone links.
# The host-loading tests build the processors module once more with plug-in hosting switched on
# (tests/host/), so that the plug-ins themselves carry no hosting code.
# The sources are taken off the module targets, which keep their include paths, definitions and system
# libraries: a target that links a module (juce_add_plugin links the plug-in client, and through it
# the processors module) then compiles no copy of its own. Only the plug-in client, each format's
# wrapper, is compiled per plug-in, with that plug-in's settings.
function(_tarnel_take_module_sources out)
    set(sources)
    foreach(m ${ARGN})
        get_target_property(s ${m} INTERFACE_JUCE_MODULE_SOURCES)
        list(APPEND sources ${s})
        set_property(TARGET ${m} PROPERTY INTERFACE_SOURCES "")
    endforeach()
    set(${out} ${sources} PARENT_SCOPE)
endfunction()
_tarnel_take_module_sources(_tarnel_juce_core_sources ${_tarnel_juce_core_modules})
_tarnel_take_module_sources(TARNEL_JUCE_PROCESSORS_SOURCES juce_audio_processors)
_tarnel_take_module_sources(_tarnel_juce_device_sources ${_tarnel_juce_device_modules})

add_library(tarnel_juce_core STATIC ${_tarnel_juce_core_sources})
target_compile_definitions(tarnel_juce_core PUBLIC ${TARNEL_JUCE_DEFINITIONS})
# All the modules' include paths and definitions (JUCE_MODULE_AVAILABLE_*) for every library, so that
# each module is compiled with the same settings whichever library holds it.
target_link_libraries(tarnel_juce_core
    PUBLIC
        juce::juce_audio_utils
        PkgConfig::TARNEL_SYSTEM_CODECS
        juce::pkgconfig_JUCE_CURL_LINUX_DEPS
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS
        juce::juce_recommended_config_flags)

add_library(tarnel_juce STATIC ${TARNEL_JUCE_PROCESSORS_SOURCES})
target_link_libraries(tarnel_juce PUBLIC tarnel_juce_core)

add_library(tarnel_juce_devices STATIC ${_tarnel_juce_device_sources})
target_link_libraries(tarnel_juce_devices PUBLIC tarnel_juce)

# As JUCE builds a plug-in's shared code: the libraries end up inside the plug-ins' shared objects.
set(TARNEL_JUCE_LIBRARY_PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
set_target_properties(tarnel_juce_core tarnel_juce tarnel_juce_devices PROPERTIES ${TARNEL_JUCE_LIBRARY_PROPERTIES})
