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

# quorva_test(<name> LABEL <label> SOURCES <files...> LIBRARIES <libs...> [SERIAL]
#             [RESOURCE_LOCK <lock>])
# One GoogleTest executable, registered with CTest under the given label
# (unit, integration, interop or e2e). SERIAL runs each of its tests with no other test
# beside it, for tests that hold a rate that two shared cores cannot keep. RESOURCE_LOCK
# keeps its tests from running beside any other test that holds the same lock.
function(quorva_test name)
    cmake_parse_arguments(ARG "SERIAL" "LABEL;TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBRARIES" ${ARGN})
    if(NOT ARG_LABEL)
        set(ARG_LABEL unit)
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gmock GTest::gtest_main)
    quorva_warnings(${name})
    set(serial FALSE)
    if(ARG_SERIAL)
        set(serial TRUE)
    endif()
    set(lock "")
    if(ARG_RESOURCE_LOCK)
        set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} RUN_SERIAL ${serial} ${lock})
endfunction()

# quorva_fuzzer(<name> SOURCES <files...> LIBRARIES <libs...>
#               SEED_WRITER <files...> [SEED_WRITER_LIBRARIES <libs...>])
# A libFuzzer target (clang only) and its seed corpus, written at build time by a plain
# program built from SEED_WRITER that takes the corpus folder as its argument.
# scripts/fuzz runs every <name> from the folder named in <name>.seeds beside it.
function(quorva_fuzzer name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;SEED_WRITER;SEED_WRITER_LIBRARIES"
        ${ARGN})
    string(REGEX REPLACE "_fuzzer$" "" base ${name})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
    # -fno-sanitize=function: clang 14 cannot emit that check's prologue data for
    # coroutines ("Cannot represent a difference across sections").
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined
        -fno-sanitize-recover=undefined -fno-sanitize=function)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    quorva_warnings(${name})

    # The seed writer runs during the build, not under the fuzzer.
    add_executable(${base}_seed_writer ${ARG_SEED_WRITER})
    target_link_libraries(${base}_seed_writer PRIVATE ${ARG_SEED_WRITER_LIBRARIES})
    quorva_warnings(${base}_seed_writer)
    set(seed_dir ${CMAKE_CURRENT_BINARY_DIR}/${base}_seeds)
    add_custom_command(
        OUTPUT ${seed_dir}.stamp
        COMMAND ${base}_seed_writer ${seed_dir}
        COMMAND ${CMAKE_COMMAND} -E touch ${seed_dir}.stamp
        DEPENDS ${base}_seed_writer
        COMMENT "Writing the seed corpus of ${name}")
    add_custom_target(${base}_seeds ALL DEPENDS ${seed_dir}.stamp)
    add_dependencies(${name} ${base}_seeds)
    file(GENERATE OUTPUT $<TARGET_FILE:${name}>.seeds CONTENT "${seed_dir}")
endfunction()
