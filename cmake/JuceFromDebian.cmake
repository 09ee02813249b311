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

foreach(_m juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
           juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_processors
           juce_audio_utils juce_audio_plugin_client)
    juce_add_module("${JUCE_MODULES_DIR}/${_m}" ALIAS_NAMESPACE juce)
endforeach()

# Debian's JUCE leaves out its bundled codecs and links the system ones.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TARNEL_SYSTEM_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisfile vorbisenc ogg zlib)
