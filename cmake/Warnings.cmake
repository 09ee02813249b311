# Warnings are errors in our own code; JUCE's sources are compiled without them.
add_library(tarnel_warnings INTERFACE)
if(MSVC)
    target_compile_options(tarnel_warnings INTERFACE /W4 /WX)
else()
    target_compile_options(tarnel_warnings INTERFACE -Wall -Wextra -Werror -Wshadow -Wno-missing-field-initializers)
endif()
