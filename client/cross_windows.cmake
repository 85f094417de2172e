# Windows part of the client for the cross build (cmake/cross_windows): the Qt-free
# token protection over the system's data protection, with its probe.
set(QM_CLIENT_DIR ${QUILLMERE_SOURCE_DIR}/client)

add_executable(dpapi_probe
  ${QM_CLIENT_DIR}/tests/windows/dpapi_probe.cpp
  ${QM_CLIENT_DIR}/services/dpapi_protect.cpp)
target_include_directories(dpapi_probe PRIVATE ${QM_CLIENT_DIR})
target_link_libraries(dpapi_probe PRIVATE crypt32)
