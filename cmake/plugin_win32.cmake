# The plug-in as the simulator loads it on Windows: <build>/vorkel/64/win.xpl,
# a DLL that exports the five entry points and imports the simulator's
# functions from XPLM_64.dll.
#
# The import library is made here from XPLM_64.def, our own list of the
# simulator functions the plug-in calls: with dlltool for MinGW, with
# lib /def: for MSVC.
set(XPLM_DEF ${CMAKE_CURRENT_LIST_DIR}/XPLM_64.def)
if(MSVC)
  # CMAKE_AR is MSVC's lib.exe.
  set(XPLM_IMPORT_LIB ${CMAKE_BINARY_DIR}/XPLM_64.lib)
  add_custom_command(OUTPUT ${XPLM_IMPORT_LIB}
    COMMAND ${CMAKE_AR} /nologo /machine:x64 /def:${XPLM_DEF} /out:${XPLM_IMPORT_LIB}
    DEPENDS ${XPLM_DEF} VERBATIM)
else()
  if(NOT CMAKE_DLLTOOL)
    find_program(CMAKE_DLLTOOL NAMES dlltool x86_64-w64-mingw32-dlltool REQUIRED)
  endif()
  set(XPLM_IMPORT_LIB ${CMAKE_BINARY_DIR}/libXPLM_64.a)
  add_custom_command(OUTPUT ${XPLM_IMPORT_LIB}
    COMMAND ${CMAKE_DLLTOOL} --input-def ${XPLM_DEF} --dllname XPLM_64.dll
            --output-lib ${XPLM_IMPORT_LIB}
    DEPENDS ${XPLM_DEF} VERBATIM)
endif()
add_custom_target(xplm_import_lib DEPENDS ${XPLM_IMPORT_LIB})
add_library(xplm_64 STATIC IMPORTED)
set_target_properties(xplm_64 PROPERTIES IMPORTED_LOCATION ${XPLM_IMPORT_LIB})
add_dependencies(xplm_64 xplm_import_lib)

# A module: a DLL that nothing links against, so no import library of its own.
add_library(vorkel_plugin MODULE $<TARGET_OBJECTS:vorkel_modules>)
target_link_libraries(vorkel_plugin PRIVATE inih xplm_64 Threads::Threads)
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
