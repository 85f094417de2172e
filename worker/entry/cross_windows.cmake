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

# The console control handler, armed by a probe that the wine test stops.
add_library(gh_interrupts_win STATIC
  ${GH_ENTRY_DIR}/interrupts.cpp
  ${GH_ENTRY_DIR}/interrupts_win.cpp)
target_include_directories(gh_interrupts_win PUBLIC ${QUILLMERE_WORKER_DIR})
add_executable(interrupts_probe ${GH_ENTRY_DIR}/tests/windows/interrupts_probe.cpp)
target_link_libraries(interrupts_probe PRIVATE gh_interrupts_win)
target_link_options(interrupts_probe PRIVATE -municode)
