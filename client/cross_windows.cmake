# Windows part of the client for the cross build (cmake/cross_windows): the Qt-free
# token protection over the system's data protection, with its probe, and the client.
set(QM_CLIENT_DIR ${QUILLMERE_SOURCE_DIR}/client)

add_executable(dpapi_probe
  ${QM_CLIENT_DIR}/tests/windows/dpapi_probe.cpp
  ${QM_CLIENT_DIR}/services/dpapi_protect.cpp)
target_include_directories(dpapi_probe PRIVATE ${QM_CLIENT_DIR})
target_link_libraries(dpapi_probe PRIVATE crypt32)

# The client library as the host program's engine, data\app.dll, on Qt for Windows,
# and the install folder a Windows user gets (target client_folder):
#   Quillmere\quillmere_view.exe, qt.conf
#   Quillmere\data\app.dll with Qt's DLLs, plug-ins and translations
#   Quillmere\crawler\gleanhand.exe
include(${QUILLMERE_SOURCE_DIR}/cmake/cross_windows/qt.cmake)
# The client shares one C++ runtime with Qt, as DLLs beside Qt's; the tool chain's
# static default holds for everything else.
set(_qm_static_shared_flags "${CMAKE_SHARED_LINKER_FLAGS}")
set(_qm_static_exe_flags "${CMAKE_EXE_LINKER_FLAGS}")
set(CMAKE_SHARED_LINKER_FLAGS "")
set(CMAKE_EXE_LINKER_FLAGS "")
add_subdirectory(${QM_CLIENT_DIR} client)
add_subdirectory(${QM_CLIENT_DIR}/tests/windows client-tests)
set(CMAKE_SHARED_LINKER_FLAGS "${_qm_static_shared_flags}")
set(CMAKE_EXE_LINKER_FLAGS "${_qm_static_exe_flags}")

set(QUILLMERE_CLIENT_FOLDER ${CMAKE_BINARY_DIR}/Quillmere)
include(${QUILLMERE_SOURCE_DIR}/cmake/ClientFolder.cmake)
quillmere_client_folder(${QUILLMERE_CLIENT_FOLDER} HOST quillmere_view LIBRARY app
  WORKER gleanhand LIBRARY_DIR data)
add_custom_target(client_qt_runtime
  COMMAND ${CMAKE_COMMAND} -DQT=${QUILLMERE_WINDOWS_QT} -DDATA=${QUILLMERE_CLIENT_FOLDER}/data
          -DCONF=${QUILLMERE_CLIENT_FOLDER}/qt.conf
          -P ${QUILLMERE_SOURCE_DIR}/cmake/cross_windows/qt_runtime.cmake
  VERBATIM)
add_dependencies(client_folder client_qt_runtime)
install(DIRECTORY ${QUILLMERE_CLIENT_FOLDER}/data/ DESTINATION data)
install(FILES ${QUILLMERE_CLIENT_FOLDER}/qt.conf DESTINATION .)

# Stands in for the program a captured file opens with, in the client's wine test.
add_executable(open_probe ${QM_CLIENT_DIR}/tests/windows/open_probe.cpp)
target_link_options(open_probe PRIVATE -municode)
# Reports the host window's state as Windows sees it, in the same test.
add_executable(window_state_probe ${QM_CLIENT_DIR}/tests/windows/window_state_probe.cpp)
target_link_options(window_state_probe PRIVATE -municode)
# Stands in for the capture browser of the install folder in the client's wine test:
# notes its start and forwards its DevTools port to the Linux browser's proxy.
add_executable(velarium_standin ${QUILLMERE_SOURCE_DIR}/testing/velarium_standin/velarium_standin.cpp)
target_link_options(velarium_standin PRIVATE -municode)
target_link_libraries(velarium_standin PRIVATE ws2_32)
