# Shared build settings: warnings as errors on our own targets, and an optional
# AddressSanitizer + UndefinedBehaviorSanitizer build used by the test command.

option(QUORVA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(QUORVA_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

find_program(QUORVA_CCACHE ccache)
if(QUORVA_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    set(CMAKE_C_COMPILER_LAUNCHER ${QUORVA_CCACHE})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${QUORVA_CCACHE})
endif()

# quorva_warnings(<target>): the warning level every target of ours builds with.
function(quorva_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# quorva_test(<name> LABEL <label> SOURCES <files...> LIBRARIES <libs...>)
# One GoogleTest executable, registered with CTest under the given label
# (unit, integration, interop or e2e).
function(quorva_test name)
    cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBRARIES" ${ARGN})
    if(NOT ARG_LABEL)
        set(ARG_LABEL unit)
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gmock GTest::gtest_main)
    quorva_warnings(${name})
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT})
endfunction()
