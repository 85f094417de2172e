# One CTest entry per test program: a program that needs a browser starts it once
# for all of its cases, which per-case discovery would multiply.
find_package(GTest REQUIRED)

# quillmere_add_test(<name> LABEL <label> SOURCES <files...> [LIBS <libs...>] [TIMEOUT <s>]
#                    [SHARDS <gtest filters...>])
# SHARDS: one CTest entry per filter (<name>_1, <name>_2, ...) instead of one for the
# whole program, for a program whose cases each take minutes, so that they can run
# side by side; the filters together must name every case.
function(quillmere_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS;SHARDS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
  if(NOT T_SHARDS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT})
    return()
  endif()
  set(shard 0)
  foreach(filter IN LISTS T_SHARDS)
    math(EXPR shard "${shard} + 1")
    add_test(NAME ${name}_${shard} COMMAND ${name} --gtest_filter=${filter})
    set_tests_properties(${name}_${shard} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT})
  endforeach()
endfunction()
