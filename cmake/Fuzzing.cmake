# libFuzzer targets (tests/fuzz/), configured by scripts/fuzz.sh into a folder of their own with Clang and
# TARNEL_SANITIZE=address;undefined. Everything is built with the fuzzer's coverage instrumentation and the
# sanitizers, JUCE included: its XML and audio-format parsers sit right behind ours. Only the JUCE modules
# the processor and the renderer's readers need are compiled (no devices, no plug-in client).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TARNEL_FUZZ needs Clang (libFuzzer); configure with CC=clang CXX=clang++")
endif()
if(NOT TARNEL_SANITIZE MATCHES "address" OR NOT TARNEL_SANITIZE_JUCE)
    message(FATAL_ERROR "TARNEL_FUZZ needs TARNEL_SANITIZE=address;undefined with TARNEL_SANITIZE_JUCE on")
endif()

# Edge coverage for the fuzzer; the fuzz targets link its driver (-fsanitize=fuzzer).
add_compile_options(-fsanitize=fuzzer-no-link)

add_subdirectory(Source/tarnel)
include(cmake/JuceFromDebian.cmake)
target_compile_options(juce_recommended_config_flags INTERFACE -O1)
enable_testing()
add_subdirectory(tests/fuzz)
