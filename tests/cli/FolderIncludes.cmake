# The renderer's folders keep to what their READMEs allow: files/ includes nothing of the program, the
# report or the plug-in, only the checks of outside text (text/) that every reader may use; report/
# includes nothing of the program. Run as: cmake -DCLI=<Source/cli> -P ...
set(failures "")

function(tarnel_check_includes folder allowed)
    set(found "${failures}")
    file(GLOB sources "${CLI}/${folder}/*.h" "${CLI}/${folder}/*.cpp")
    if(NOT sources)
        set(found "${found}\n  ${CLI}/${folder} holds no sources")
    endif()
    foreach(source IN LISTS sources)
        get_filename_component(name "${source}" NAME)
        file(STRINGS "${source}" includes REGEX "^#include \"")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" header "${line}")
            if(NOT header MATCHES "${allowed}")
                set(found "${found}\n  ${folder}/${name} includes ${header}")
            endif()
        endforeach()
    endforeach()
    set(failures "${found}" PARENT_SCOPE)
endfunction()

tarnel_check_includes(files "^(cli/files/|text/)")
tarnel_check_includes(report "^(cli/files/|cli/report/|tarnel/|plugin/|editor/)")

if(failures)
    message(FATAL_ERROR "A renderer folder includes what its README does not allow:${failures}")
endif()
