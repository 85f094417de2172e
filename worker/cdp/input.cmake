# Node finding, pointer and keyboard input, network round trips, labelled form
# items, the declaration query form and its result rows.
add_library(gh_cdp_input STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ax_nodes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dom_reads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/node_finding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/form_items.cpp
  ${CMAKE_CURRENT_LIST_DIR}/declaration_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/result_rows.cpp
)
target_include_directories(gh_cdp_input PUBLIC ${PROJECT_SOURCE_DIR}/worker)
target_link_libraries(gh_cdp_input PUBLIC gh_cdp gh_base)

quillmere_add_test(cdp_input_tests LABEL unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/input_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/form_items_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/declaration_form_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/result_rows_test.cpp
  LIBS gh_cdp_input gh_cdp_testing)

quillmere_add_test(cdp_input_chromium_tests LABEL chromium
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/declaration_chromium_test.cpp
  LIBS gh_cdp_input chromium_harness portal_fixture)
