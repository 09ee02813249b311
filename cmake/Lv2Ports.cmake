# Completes the port descriptions in JUCE's generated LV2 description (dsp.ttl), as a post-build step:
#   cmake -DTTL=<bundle>/dsp.ttl -DLATENCY_TOOL=<program> [-DGROUP=<port group symbol>] -P Lv2Ports.cmake
# - The latency port gets lv2:minimum 0 and lv2:maximum, the largest latency at any rate (printed by
#   LATENCY_TOOL). JUCE gives it no range, and hosts such as Ardour then size the delay lines that
#   line up other paths with the plug-in for less than it reports, and write past their ends.
# - With GROUP, that port group's ports (the sidechain bus) are marked lv2:isSideChain. JUCE's wrapper
#   puts them in their own group but does not say they are a sidechain, so hosts such as Ardour take
#   them for plain main inputs and never route a sidechain to them.
# Idempotent: a rebuild regenerates the file, a second run on the same file changes nothing.
if(NOT TTL OR NOT LATENCY_TOOL)
    message(FATAL_ERROR "Lv2Ports.cmake needs -DTTL=<dsp.ttl> and -DLATENCY_TOOL=<program>")
endif()
file(READ "${TTL}" ttl)
set(original "${ttl}")

execute_process(COMMAND "${LATENCY_TOOL}" OUTPUT_VARIABLE maximum OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
if(NOT maximum MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "${LATENCY_TOOL} printed '${maximum}', not a latency")
endif()
set(latency_marker "\t\tlv2:symbol \"latency\" ;\n")
string(FIND "${ttl}" "${latency_marker}" at)
if(at EQUAL -1)
    message(FATAL_ERROR "${TTL}: no latency port; its range cannot be given")
endif()
string(FIND "${ttl}" "${latency_marker}\t\tlv2:minimum" ranged)
if(ranged EQUAL -1)
    string(REPLACE "${latency_marker}"
           "${latency_marker}\t\tlv2:minimum 0 ;\n\t\tlv2:maximum ${maximum} ;\n" ttl "${ttl}")
endif()

if(GROUP)
    set(marker "pg:group plug:${GROUP} ;\n")
    string(FIND "${ttl}" "${marker}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${TTL}: no port in group ${GROUP}; the sidechain cannot be marked")
    endif()
    string(FIND "${ttl}" "lv2:isSideChain" already)
    if(already EQUAL -1)
        string(REPLACE "${marker}" "${marker}\t\tlv2:portProperty lv2:isSideChain ;\n" ttl "${ttl}")
    endif()
endif()

if(NOT ttl STREQUAL original)
    file(WRITE "${TTL}" "${ttl}")
endif()
