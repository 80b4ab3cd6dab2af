# Renders every named case of OrvexChainRender on each SIMD target that this machine has and fails
# unless all targets give the same bytes for every case.
#
#   cmake -DRENDER=<path of OrvexChainRender> -DOUT=<folder> -P RenderOnEveryTarget.cmake

execute_process(COMMAND "${RENDER}" --list-simd-targets OUTPUT_VARIABLE targets RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "OrvexChainRender --list-simd-targets failed (${result})")
endif()
string(STRIP "${targets}" targets)
string(REPLACE "\n" ";" targets "${targets}")

execute_process(COMMAND "${RENDER}" --list-cases OUTPUT_VARIABLE cases RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "OrvexChainRender --list-cases failed (${result})")
endif()
string(STRIP "${cases}" cases)
string(REPLACE "\n" ";" cases "${cases}")

list(LENGTH targets targetCount)
list(LENGTH cases caseCount)
message(STATUS "${caseCount} cases on ${targetCount} targets: ${targets}")
if(targetCount LESS 2)
    message(STATUS "only one target here: nothing to compare")
endif()

foreach(target IN LISTS targets)
    file(REMOVE_RECURSE "${OUT}/${target}")
    execute_process(COMMAND "${RENDER}" --simd-target ${target} --render-all "${OUT}/${target}" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "rendering on ${target} failed (${result})")
    endif()
endforeach()

list(GET targets 0 reference)
set(mismatches "")
foreach(target IN LISTS targets)
    foreach(case IN LISTS cases)
        execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUT}/${reference}/${case}.f32" "${OUT}/${target}/${case}.f32"
                        RESULT_VARIABLE differs)
        if(NOT differs EQUAL 0)
            list(APPEND mismatches "${case} on ${target}")
        endif()
    endforeach()
endforeach()

if(mismatches)
    message(FATAL_ERROR "renders differ from ${reference}'s: ${mismatches}")
endif()
message(STATUS "every case is the same to the bit on ${targets}")
