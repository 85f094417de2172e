# One CTest entry per test program: a program that needs a browser starts it once
# for all of its cases, which per-case discovery would multiply.
find_package(GTest REQUIRED)

# quillmere_add_test(<name> LABEL <label> SOURCES <files...> [LIBS <libs...>] [TIMEOUT <s>])
function(quillmere_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT})
endfunction()
