# Qt for Windows, built by cmake/cross_windows/qt.sh (scripts/setup runs it) into
# QUILLMERE_WINDOWS_QT; its tools (moc, rcc, uic) are the host's, of the same version.
if(NOT QUILLMERE_WINDOWS_QT OR NOT EXISTS ${QUILLMERE_WINDOWS_QT}/.quillmere-cache)
  message(FATAL_ERROR "Qt for Windows is missing from '${QUILLMERE_WINDOWS_QT}': run scripts/setup")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${QUILLMERE_WINDOWS_QT})
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
set(Qt6_DIR ${QUILLMERE_WINDOWS_QT}/lib/cmake/Qt6)
