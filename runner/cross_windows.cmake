# The Windows host program quillmere_view for the cross build (cmake/cross_windows), with
# the stand-in engine and the test driver that runs it under wine.
set(QV_RUNNER_DIR ${QUILLMERE_SOURCE_DIR}/runner)
enable_language(RC)

add_library(qv_runner STATIC
  ${QV_RUNNER_DIR}/windows/engine_library.cpp
  ${QV_RUNNER_DIR}/windows/host_window.cpp
  ${QV_RUNNER_DIR}/windows/runner_text.cpp
  ${QV_RUNNER_DIR}/windows/single_instance.cpp
  ${QV_RUNNER_DIR}/windows/win32_window.cpp
  ${QV_RUNNER_DIR}/windows/plugins/plugins.cpp
  ${QV_RUNNER_DIR}/windows/plugins/screen_query.cpp
  ${QV_RUNNER_DIR}/windows/plugins/url_opener.cpp
  ${QV_RUNNER_DIR}/windows/plugins/window_manager.cpp)
target_include_directories(qv_runner PUBLIC ${QV_RUNNER_DIR} ${QV_RUNNER_DIR}/windows)
target_link_libraries(qv_runner PUBLIC user32 kernel32 shell32 ole32 advapi32 dwmapi)

add_executable(quillmere_view WIN32
  ${QV_RUNNER_DIR}/windows/main.cpp
  ${QV_RUNNER_DIR}/windows/resources/quillmere_view.rc)
target_link_options(quillmere_view PRIVATE -municode)
target_link_libraries(quillmere_view PRIVATE qv_runner)

# Stands in for the client library as data\app.dll in the tests' layouts.
add_library(test_engine SHARED ${QV_RUNNER_DIR}/tests/test_engine.cpp)
target_include_directories(test_engine PRIVATE ${QV_RUNNER_DIR})
set_target_properties(test_engine PROPERTIES PREFIX "")
target_link_libraries(test_engine PRIVATE user32 gdi32)

add_executable(runner_wine_test ${QV_RUNNER_DIR}/tests/runner_wine_test.cpp)
target_link_options(runner_wine_test PRIVATE -municode)
target_link_libraries(runner_wine_test PRIVATE qv_runner version)
add_dependencies(runner_wine_test quillmere_view test_engine)
