# The Debian package: install rules for the Release artefacts and the CPack configuration behind
# scripts/package.sh. Packaging reuses the built targets; run cpack on the build tree rather than the
# "package" target, which would first build everything (tests and benchmarks included).
set(TARNEL_PACKAGE_MAINTAINER "Tarnel Audio <support@tarnel.audio>" CACHE STRING "Maintainer field of the Debian package")

find_program(TARNEL_PYTHON python3 REQUIRED)
set(_pkg_src "${CMAKE_SOURCE_DIR}/packaging")
set(_pkg_out "${CMAKE_BINARY_DIR}/packaging")
file(MAKE_DIRECTORY "${_pkg_out}")

# Manual pages and changelog, compressed without names or time stamps. tarnel-render's page is made
# from the built binary's --help text, so the two cannot say different things.
add_custom_command(OUTPUT "${_pkg_out}/tarnel-render.1.gz"
    COMMAND "${TARNEL_PYTHON}" "${_pkg_src}/docs.py" manpage "$<TARGET_FILE:tarnel-render>"
            "${_pkg_src}/changelog" "${_pkg_out}/tarnel-render.1.gz"
    DEPENDS tarnel-render "${_pkg_src}/docs.py" "${_pkg_src}/changelog"
    COMMENT "Manual page of tarnel-render from its --help"
    VERBATIM)
add_custom_command(OUTPUT "${_pkg_out}/tarnel.1.gz"
    COMMAND "${TARNEL_PYTHON}" "${_pkg_src}/docs.py" page "${_pkg_src}/tarnel.1" "${_pkg_src}/changelog"
            "${_pkg_out}/tarnel.1.gz"
    DEPENDS "${_pkg_src}/docs.py" "${_pkg_src}/tarnel.1" "${_pkg_src}/changelog"
    VERBATIM)
add_custom_command(OUTPUT "${_pkg_out}/changelog.gz"
    COMMAND "${TARNEL_PYTHON}" "${_pkg_src}/docs.py" changelog "${_pkg_src}/changelog" "${TARNEL_VERSION}"
            "${_pkg_out}/changelog.gz"
    DEPENDS "${_pkg_src}/docs.py" "${_pkg_src}/changelog" "${CMAKE_SOURCE_DIR}/VERSION"
    VERBATIM)
add_custom_target(tarnel_package_files ALL
    DEPENDS "${_pkg_out}/tarnel-render.1.gz" "${_pkg_out}/tarnel.1.gz" "${_pkg_out}/changelog.gz")

# Directories 0755 whatever the umask; files 0644, programs 0755.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(_pkg_file_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The plug-in bundles as a whole, the standalone under the command name users type, the renderer.
install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:Tarnel_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
        DESTINATION lib/vst3 FILE_PERMISSIONS ${_pkg_file_mode})
install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:Tarnel_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>"
        DESTINATION lib/lv2 FILE_PERMISSIONS ${_pkg_file_mode})
# Tarnel Kick Feed, for hosts that need it in front of Tarnel's sidechain (Ardour).
install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:TarnelKickFeed_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
        DESTINATION lib/vst3 FILE_PERMISSIONS ${_pkg_file_mode})
install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:TarnelKickFeed_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>"
        DESTINATION lib/lv2 FILE_PERMISSIONS ${_pkg_file_mode})
install(PROGRAMS "$<TARGET_FILE:Tarnel_Standalone>" DESTINATION bin RENAME tarnel)
install(PROGRAMS "$<TARGET_FILE:tarnel-render>" DESTINATION bin)

# The Ardour action scripts, in Ardour's system script folder, where its Script Manager finds them.
install(FILES "${CMAKE_SOURCE_DIR}/ardour/tarnel_align_bass_to_kick.lua"
              "${CMAKE_SOURCE_DIR}/ardour/tarnel_remove_kick_feed.lua" DESTINATION share/ardour7/scripts)
install(FILES "${_pkg_src}/tarnel.desktop" DESTINATION share/applications)
install(FILES "${_pkg_src}/tarnel.svg" DESTINATION share/icons/hicolor/scalable/apps)
install(FILES "${_pkg_out}/tarnel.1.gz" "${_pkg_out}/tarnel-render.1.gz" DESTINATION share/man/man1)
install(FILES "${_pkg_src}/copyright" "${_pkg_out}/changelog.gz" DESTINATION share/doc/tarnel)

# Stripped as Debian's own tools strip: no symbols, .comment and .note sections, and for the plug-in
# libraries only the symbols the dynamic linker needs.
install(CODE "
    set(_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    file(GLOB_RECURSE _libs \"\${_root}/lib/vst3/*.so\" \"\${_root}/lib/lv2/*.so\")
    foreach(_f \${_libs})
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                                --strip-unneeded \"\${_f}\" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    foreach(_f \"\${_root}/bin/tarnel\" \"\${_root}/bin/tarnel-render\")
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                                \"\${_f}\" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnel)
set(CPACK_PACKAGE_VENDOR "Tarnel Audio")
set(CPACK_PACKAGE_VERSION "${TARNEL_VERSION}")
set(CPACK_PACKAGE_CONTACT "${TARNEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "adaptive kick/bass phase alignment plug-in (VST3, LV2)")
set(CPACK_PACKAGE_DESCRIPTION
"Tarnel sits on a bass track with the kick routed to its sidechain, detects
every kick, measures how kick and bass line up in the low band right after it,
and corrects the bass by a phase rotation, a bounded time shift or a polarity
flip, cross-faded so nothing clicks, behind a constant latency.

This package contains the VST3 and LV2 plug-ins, Tarnel Kick Feed (VST3 and
LV2, which feeds the kick to Tarnel's sidechain in time in Ardour), the
standalone application tarnel, and tarnel-render, which aligns a bass stem to
a kick stem offline with the same processor.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TARNEL_PRODUCT_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# JUCE opens the X libraries at run time (dpkg-shlibdeps cannot see them) and the editor needs them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2, libxrender1")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES OFF)
include(CPack)
