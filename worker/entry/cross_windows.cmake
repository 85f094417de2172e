# Windows part of the entry for the cross build (cmake/cross_windows): the parent
# watchdog and the UTF-8 arguments and streams of base/paths, with their probes.
set(GH_ENTRY_DIR ${QUILLMERE_WORKER_DIR}/entry)

add_library(gh_watchdog_win STATIC
  ${GH_ENTRY_DIR}/parent_watchdog.cpp
  ${GH_ENTRY_DIR}/parent_watchdog_win.cpp)
target_include_directories(gh_watchdog_win PUBLIC ${QUILLMERE_WORKER_DIR})

add_executable(watchdog_probe ${GH_ENTRY_DIR}/tests/windows/watchdog_probe.cpp)
target_link_libraries(watchdog_probe PRIVATE gh_watchdog_win)

add_executable(windows_text_probe
  ${GH_ENTRY_DIR}/tests/windows/windows_text_probe.cpp
  ${QUILLMERE_WORKER_DIR}/base/paths.cpp)
target_include_directories(windows_text_probe PRIVATE ${QUILLMERE_WORKER_DIR})
target_link_libraries(windows_text_probe PRIVATE shell32)

# The client's stand-in for the watchdog test of gleanhand.exe.
add_executable(parent_stand_in ${GH_ENTRY_DIR}/tests/windows/parent_stand_in.cpp)
