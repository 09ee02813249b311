# Marks the sidechain bus's ports in the generated LV2 description (dsp.ttl) as lv2:isSideChain.
# JUCE's LV2 wrapper puts them in their own port group but does not say they are a sidechain, so
# hosts such as Ardour take them for plain main inputs and never route a sidechain to them.
# Run as a post-build step: cmake -DTTL=<bundle>/dsp.ttl -DGROUP=input_group_2 -P Lv2SideChain.cmake
if(NOT TTL OR NOT GROUP)
    message(FATAL_ERROR "Lv2SideChain.cmake needs -DTTL=<dsp.ttl> and -DGROUP=<port group symbol>")
endif()
file(READ "${TTL}" ttl)
set(marker "pg:group plug:${GROUP} ;\n")
string(FIND "${ttl}" "${marker}" at)
if(at EQUAL -1)
    message(FATAL_ERROR "${TTL}: no port in group ${GROUP}; the sidechain cannot be marked")
endif()
# Idempotent: a rebuild regenerates the file, a second run on the same file changes nothing.
string(FIND "${ttl}" "lv2:isSideChain" already)
if(already EQUAL -1)
    string(REPLACE "${marker}" "${marker}\t\tlv2:portProperty lv2:isSideChain ;\n" ttl "${ttl}")
    file(WRITE "${TTL}" "${ttl}")
endif()
