# Installs the build into a fresh prefix and uses it as a new user and a host author would:
# the files in place, lv2ls finding the plug-in, find_package(trevo) in a tiny host project,
# and the LV2 tests again on the installed bundle.
# Arguments: BUILD_DIR, PREFIX, CONSUMER_SOURCE, CONSUMER_FLAGS, LV2LS, TESTS, GENERATOR.
cmake_minimum_required(VERSION 3.25)

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                    ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        string(REPLACE ";" " " command "${ARGN}")
        message(FATAL_ERROR "failed (${result}): ${command}\n${output}")
    endif()
    set(run_output "${output}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${PREFIX}")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}")

foreach(file
        "lib/trevo/nv trevo.so"
        "include/trevo/machine_interface.h"
        "lib/cmake/trevo/trevoConfig.cmake"
        "lib/cmake/trevo/trevoConfigVersion.cmake"
        "lib/lv2/trevo.lv2/manifest.ttl"
        "lib/lv2/trevo.lv2/trevo.ttl"
        "lib/lv2/trevo.lv2/presets.ttl"
        "lib/lv2/trevo.lv2/trevo_lv2.so"
        "lib/lv2/trevo.lv2/trevo_lv2_ui.so"
        "lib/lv2/trevo.lv2/nv trevo.so")
    if(NOT EXISTS "${PREFIX}/${file}")
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()

if(LV2LS)
    run(${CMAKE_COMMAND} -E env "LV2_PATH=${PREFIX}/lib/lv2" "${LV2LS}")
    foreach(uri "urn:trevo:nv-trevo:stereo" "urn:trevo:nv-trevo:mono")
        if(NOT run_output MATCHES "${uri}")
            message(FATAL_ERROR "lv2ls does not list the installed ${uri}:\n${run_output}")
        endif()
    endforeach()
endif()

set(consumer_build "${PREFIX}-consumer")
file(REMOVE_RECURSE "${consumer_build}")
run(${CMAKE_COMMAND} -S "${CONSUMER_SOURCE}" -B "${consumer_build}" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${PREFIX}" "-DCMAKE_CXX_FLAGS=${CONSUMER_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${CONSUMER_FLAGS}")
run(${CMAKE_COMMAND} --build "${consumer_build}")
run("${consumer_build}/tiny_host")
message(STATUS "tiny host: ${run_output}")

# The wrapper tests once more, on the installed bundle and its own copy of the machine.
run(${CMAKE_COMMAND} -E env "TREVO_LV2_BUNDLE=${PREFIX}/lib/lv2/trevo.lv2" "${TESTS}"
    "--gtest_filter=Lv2Descriptor.*:Lv2Tools.*:*WrapperAtBlockSize*Defaults*")
if(NOT run_output MATCHES "\\[  PASSED  \\] [1-9][0-9]* tests")
    message(FATAL_ERROR "no LV2 test ran on the installed bundle:\n${run_output}")
endif()
string(REGEX MATCH "\\[  PASSED  \\] [0-9]+ tests" passed "${run_output}")
message(STATUS "installed bundle: ${passed}")
