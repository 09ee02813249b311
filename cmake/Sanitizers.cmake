# Checking builds: TARNEL_SANITIZE=address;undefined or TARNEL_SANITIZE=thread instruments everything
# compiled in this tree, JUCE's modules included (ThreadSanitizer needs the whole program to see the
# synchronisation). Every executable links tests/sanitizers/SanitizerOptions.cpp, which makes any finding
# fatal and points the run-times at the suppression files for findings inside JUCE's or the system's own
# code, so a test binary or tarnel-render run by hand behaves as it does under ctest.
set(TARNEL_SANITIZE "" CACHE STRING "Sanitizers to build with: address;undefined, or thread (empty: none)")

if(TARNEL_SANITIZE)
    if(MSVC)
        message(FATAL_ERROR "TARNEL_SANITIZE is for GCC and Clang")
    endif()
    list(JOIN TARNEL_SANITIZE "," _tarnel_sanitize)
    # Line tables (-g1) are enough for the reports' stack traces and keep the objects small.
    add_compile_options(-fsanitize=${_tarnel_sanitize} -fno-omit-frame-pointer -g1)
    # -O1, as the sanitizers recommend; it also compiles JUCE's modules faster. CMakeLists.txt lowers
    # JUCE's own -O3 too.
    set(CMAKE_C_FLAGS_RELEASE "-O1 -DNDEBUG")
    set(CMAKE_CXX_FLAGS_RELEASE "-O1 -DNDEBUG")
    add_link_options(-fsanitize=${_tarnel_sanitize})
    message(STATUS "Tarnel: sanitizers ${_tarnel_sanitize}")
endif()

# Gives an executable the sanitizer run-time options (no-op in a plain build).
function(tarnel_sanitizer_options target)
    if(TARNEL_SANITIZE)
        target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests/sanitizers/SanitizerOptions.cpp")
        target_compile_definitions(${target} PRIVATE TARNEL_SUPPRESSIONS_DIR="${PROJECT_SOURCE_DIR}/tests/sanitizers")
    endif()
endfunction()
