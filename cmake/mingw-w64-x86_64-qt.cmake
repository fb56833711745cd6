# The Qt programs cross-built for 64-bit Windows (scripts/windows-build): as
# mingw-w64-x86_64.cmake, but linked against the compiler's runtime DLLs, which Qt's own DLLs use
# too, so that the process holds one C++ runtime. HALVANE_QT_MINGW names Qt's folder
# (scripts/windows-qt --prefix).
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT "")
if(DEFINED ENV{HALVANE_QT_MINGW})
    list(APPEND CMAKE_FIND_ROOT_PATH $ENV{HALVANE_QT_MINGW})
endif()
