// Run-time options for the sanitizer builds, compiled into every executable there (the run-times call
// these hooks before main). Any finding ends the process with a non-zero status, so it fails its test;
// the suppression files hold findings inside JUCE's or the system's own code only. Options set in the
// environment (ASAN_OPTIONS and so on) still override these.
#ifndef TARNEL_SUPPRESSIONS_DIR
#error "TARNEL_SUPPRESSIONS_DIR must name the folder with the suppression files"
#endif

#define TARNEL_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used)) const char*

TARNEL_SANITIZER_HOOK __asan_default_options()
{
    return "halt_on_error=1:detect_leaks=1:check_initialization_order=1";
}

TARNEL_SANITIZER_HOOK __lsan_default_options()
{
    return "suppressions=" TARNEL_SUPPRESSIONS_DIR "/lsan.supp:print_suppressions=0";
}

// Recoverable checks plus halt_on_error: a suppressed report is skipped, any other one ends the run.
TARNEL_SANITIZER_HOOK __ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1:suppressions=" TARNEL_SUPPRESSIONS_DIR
           "/ubsan.supp:print_suppressions=0";
}

TARNEL_SANITIZER_HOOK __tsan_default_options()
{
    return "halt_on_error=1:second_deadlock_stack=1:suppressions=" TARNEL_SUPPRESSIONS_DIR
           "/tsan.supp:print_suppressions=0";
}
