# The build on Windows: natively with MSYS2's MinGW or with MSVC, or
# cross-compiled from Debian with cmake/mingw-w64-x86_64.cmake.
#
# It makes the modules with the Win32 port layer, the plug-in win.xpl when
# inih is found, and the port and worker tests that run under Wine on
# Debian (tests/wine). The top-level CMakeLists.txt hands over to this file
# on Windows.

if(MSVC)
  set(VORKEL_WARNINGS /W4)
  if(VORKEL_WERROR)
    list(APPEND VORKEL_WARNINGS /WX)
  endif()
  add_compile_definitions(_CRT_SECURE_NO_WARNINGS)
  # The static C and C++ runtimes everywhere, so that win.xpl is one file.
  set(CMAKE_MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
endif()
# Windows headers without their min and max macros.
add_compile_definitions(NOMINMAX)

find_package(Threads REQUIRED)

# inih, static, as MSYS2 (pacman -S mingw-w64-x86_64-libinih) and vcpkg
# (vcpkg install inih) install it. Debian has no Windows build of it.
find_path(INIH_INCLUDE_DIR ini.h)
find_library(INIH_LIBRARY NAMES libinih.a inih)
if(INIH_INCLUDE_DIR AND INIH_LIBRARY)
  set(VORKEL_HAVE_INIH ON)
  add_library(inih STATIC IMPORTED)
  set_target_properties(inih PROPERTIES IMPORTED_LOCATION ${INIH_LIBRARY}
                                        INTERFACE_INCLUDE_DIRECTORIES ${INIH_INCLUDE_DIR})
else()
  set(VORKEL_HAVE_INIH OFF)
  message(STATUS "inih for Windows not found: win.xpl is not linked "
                 "(install inih with MSYS2 or vcpkg, or set INIH_INCLUDE_DIR and INIH_LIBRARY)")
endif()

include(${CMAKE_SOURCE_DIR}/src/modules.cmake)

# The modules compiled once, for the plug-in and for the tests. Without
# inih they compile against the tests' own declarations of its calls.
add_library(vorkel_modules OBJECT ${vorkel_module_sources})
target_include_directories(vorkel_modules PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_options(vorkel_modules PRIVATE ${VORKEL_WARNINGS})
target_link_libraries(vorkel_modules PUBLIC Threads::Threads)
if(VORKEL_HAVE_INIH)
  target_link_libraries(vorkel_modules PUBLIC inih)
else()
  target_include_directories(vorkel_modules PUBLIC ${CMAKE_SOURCE_DIR}/tests/wine/inih)
endif()

# The port layer on its own: the Wine tests link a build of it that records
# its Win32 calls (tests/wine) in place of this one.
add_library(vorkel_port OBJECT ${CMAKE_SOURCE_DIR}/src/port_win32.cpp)
target_include_directories(vorkel_port PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_options(vorkel_port PRIVATE ${VORKEL_WARNINGS})
target_link_libraries(vorkel_port PUBLIC Threads::Threads)

if(VORKEL_HAVE_INIH)
  include(${CMAKE_CURRENT_LIST_DIR}/plugin_win32.cmake)
endif()

include(CTest)
if(BUILD_TESTING)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_BINARY_DIR}/tests/support)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/wine ${CMAKE_BINARY_DIR}/tests/wine)
endif()
