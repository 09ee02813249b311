# Checking builds: TARNEL_SANITIZE=address;undefined or TARNEL_SANITIZE=thread instruments our code and,
# with TARNEL_SANITIZE_JUCE (the default), JUCE's modules too: ThreadSanitizer needs the whole program to
# see the synchronisation inside JUCE (the parameter tree's state, the message queue). With it off,
# JUCE's objects are exactly those of a plain build (a compiler cache shares them), and
# AddressSanitizer still guards every allocation JUCE makes, since its allocator replaces malloc for the
# whole process. Every executable links tests/sanitizers/SanitizerOptions.cpp, which makes any finding
# fatal and points the run-times at the suppression files for findings inside JUCE's or the system's own
# code, so a test binary or tarnel-render run by hand behaves as it does under ctest.
set(TARNEL_SANITIZE "" CACHE STRING "Sanitizers to build with: address;undefined, or thread (empty: none)")
option(TARNEL_SANITIZE_JUCE "Instrument JUCE's modules as well as our code" ON)

set(TARNEL_OWN_SANITIZE_FLAGS)
if(TARNEL_SANITIZE)
    if(MSVC)
        message(FATAL_ERROR "TARNEL_SANITIZE is for GCC and Clang")
    endif()
    list(JOIN TARNEL_SANITIZE "," _tarnel_sanitize)
    # Line tables (-g1) are enough for the reports' stack traces and keep the objects small.
    set(_tarnel_sanitize_flags -fsanitize=${_tarnel_sanitize} -fno-omit-frame-pointer -g1)
    add_link_options(-fsanitize=${_tarnel_sanitize})
    if(TARNEL_SANITIZE_JUCE)
        add_compile_options(${_tarnel_sanitize_flags})
        # -O1, as the sanitizers recommend; it also compiles JUCE's modules faster. CMakeLists.txt lowers
        # JUCE's own -O3 too.
        set(CMAKE_C_FLAGS_RELEASE "-O1 -DNDEBUG")
        set(CMAKE_CXX_FLAGS_RELEASE "-O1 -DNDEBUG")
    else()
        # Our targets take these through tarnel_warnings, the plug-in's own sources in Source/.
        target_compile_options(tarnel_warnings INTERFACE ${_tarnel_sanitize_flags})
        set(TARNEL_OWN_SANITIZE_FLAGS ${_tarnel_sanitize_flags})
    endif()
    message(STATUS "Tarnel: sanitizers ${_tarnel_sanitize}, JUCE instrumented: ${TARNEL_SANITIZE_JUCE}")
endif()

# Gives an executable the sanitizer run-time options (no-op in a plain build).
function(tarnel_sanitizer_options target)
    if(TARNEL_SANITIZE)
        target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests/sanitizers/SanitizerOptions.cpp")
        target_compile_definitions(${target} PRIVATE TARNEL_SUPPRESSIONS_DIR="${PROJECT_SOURCE_DIR}/tests/sanitizers")
    endif()
endfunction()
