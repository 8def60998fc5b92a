# The plug-in as the simulator loads it on Windows: <build>/vorkel/64/win.xpl,
# a DLL that exports the five entry points and imports the simulator's
# functions from XPLM_64.dll.
include(${CMAKE_CURRENT_LIST_DIR}/xplm_import.cmake)

# A module: a DLL that nothing links against, so no import library of its own.
add_library(vorkel_plugin MODULE $<TARGET_OBJECTS:vorkel_modules> $<TARGET_OBJECTS:vorkel_port>)
target_link_libraries(vorkel_plugin PRIVATE xplm_64 Threads::Threads ws2_32)
set_target_properties(vorkel_plugin PROPERTIES
  PREFIX "" OUTPUT_NAME win SUFFIX ".xpl"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/vorkel/64)
if(NOT MSVC)
  # The simulator's folder has no MinGW runtime DLLs: carry them inside.
  # (MSVC builds take the static runtime throughout, see windows.cmake.)
  target_link_options(vorkel_plugin PRIVATE -static -static-libgcc -static-libstdc++)
endif()
install(TARGETS vorkel_plugin LIBRARY DESTINATION Resources/plugins/vorkel/64)
install(FILES ${CMAKE_SOURCE_DIR}/examples/vorkel.ini
        DESTINATION Resources/plugins RENAME vorkel.ini.example)
