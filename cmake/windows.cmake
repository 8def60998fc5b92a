# The build on Windows: natively with MSYS2's MinGW or with MSVC, or
# cross-compiled from Debian with cmake/mingw-w64-x86_64.cmake.
#
# It makes the modules with the Win32 port layer, the plug-in win.xpl, and
# the tests that run under Wine on Debian (tests/wine): the port layer, the
# workers, and win.xpl itself in a host program. The top-level CMakeLists.txt
# hands over to this file on Windows.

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

include(${CMAKE_SOURCE_DIR}/src/modules.cmake)

# The modules compiled once, for the plug-in and for the tests.
add_library(vorkel_modules OBJECT ${vorkel_module_sources})
target_include_directories(vorkel_modules PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_options(vorkel_modules PRIVATE ${VORKEL_WARNINGS})
target_link_libraries(vorkel_modules PUBLIC Threads::Threads)

# The port layer on its own: the Wine tests link a build of it that records
# its Win32 calls (tests/wine) in place of this one.
add_library(vorkel_port OBJECT ${CMAKE_SOURCE_DIR}/src/port_win32.cpp
                               ${CMAKE_SOURCE_DIR}/src/port_net.cpp)
target_include_directories(vorkel_port PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_options(vorkel_port PRIVATE ${VORKEL_WARNINGS})
target_link_libraries(vorkel_port PUBLIC Threads::Threads)
# Network ports: Winsock, which every Windows has.
target_link_libraries(vorkel_modules PUBLIC ws2_32)

include(${CMAKE_CURRENT_LIST_DIR}/plugin_win32.cmake)

# The modules with the port layer, for the tools.
add_library(vorkel_core STATIC $<TARGET_OBJECTS:vorkel_modules> $<TARGET_OBJECTS:vorkel_port>)
target_link_libraries(vorkel_core PUBLIC vorkel_modules)

if(VORKEL_RELEASE_ONLY)
  set(BUILD_TESTING OFF)
endif()
include(CTest)
add_subdirectory(${CMAKE_SOURCE_DIR}/memsim ${CMAKE_BINARY_DIR}/memsim)
# vorkel-check, the one tool for Windows too.
foreach(tool xplane-lists shown-text vorkel-check)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tools/${tool} ${CMAKE_BINARY_DIR}/tools/${tool})
endforeach()
if(BUILD_TESTING)
  # The host program, to run win.xpl as the simulator would.
  foreach(tool datarefs-file vorkel-host)
    add_subdirectory(${CMAKE_SOURCE_DIR}/tools/${tool} ${CMAKE_BINARY_DIR}/tools/${tool})
  endforeach()
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_BINARY_DIR}/tests/support)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/wine ${CMAKE_BINARY_DIR}/tests/wine)
endif()
