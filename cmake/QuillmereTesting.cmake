# One CTest entry per test program: a program that needs a browser starts it once
# for all of its cases, which per-case discovery would multiply.
find_package(GTest REQUIRED)

# quillmere_add_test(<name> LABEL <label> SOURCES <files...> [LIBS <libs...>] [TIMEOUT <s>]
#                    [COST <s>] [SHARDS <gtest filters...>])
# COST: about how many seconds the program (each shard) takes on an idle machine; the
# longest start first, so that none of them is left to run alone at the end. CTest's
# own record of earlier runs takes over once there is one.
# SHARDS: one CTest entry per filter (<name>_1, <name>_2, ...) instead of one for the
# whole program, for a program whose cases each take minutes, so that they can run
# side by side; the filters together must name every case.
function(quillmere_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT;COST" "SOURCES;LIBS;SHARDS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  if(NOT T_COST)
    set(T_COST 0)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
  if(NOT T_SHARDS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT} COST ${T_COST})
    return()
  endif()
  quillmere_note_shards(${name} ${T_SHARDS})
  set(shard 0)
  foreach(filter IN LISTS T_SHARDS)
    math(EXPR shard "${shard} + 1")
    add_test(NAME ${name}_${shard} COMMAND ${name} --gtest_filter=${filter})
    set_tests_properties(${name}_${shard} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
      COST ${T_COST})
  endforeach()
endfunction()

# quillmere_note_shards(<target> <gtest filters...>): the filters of the CTest
# entries that share out the cases of the test program <target>, for the check below.
function(quillmere_note_shards target)
  list(JOIN ARGN "|" filters)
  set_property(GLOBAL APPEND PROPERTY QUILLMERE_SHARDED_PROGRAMS "$<TARGET_FILE:${target}>|${filters}")
endfunction()

# A test that the shards of every sharded program together run each of its cases
# once: a case added to a program and named by no filter would never run. Called
# once every test program is added.
function(quillmere_add_shard_check)
  get_property(programs GLOBAL PROPERTY QUILLMERE_SHARDED_PROGRAMS)
  list(JOIN programs "\n" content)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/test-shards.txt CONTENT "${content}\n")
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME test_shards_cover
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/check_shards.py
            ${CMAKE_BINARY_DIR}/test-shards.txt)
  set_tests_properties(test_shards_cover PROPERTIES LABELS unit TIMEOUT 120)
endfunction()
