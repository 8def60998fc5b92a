# The plug-in as the simulator loads it on Windows: <build>/vorkel/64/win.xpl,
# a DLL that exports the five entry points and imports the simulator's
# functions from XPLM_64.dll.
#
# The import library is made here from XPLM_64.def, our own list of the
# simulator functions the plug-in calls: with dlltool for MinGW, with
# lib /def: for MSVC.
set(XPLM_DEF ${CMAKE_CURRENT_LIST_DIR}/XPLM_64.def)
if(MSVC)
  get_filename_component(vorkel_msvc_dir ${CMAKE_LINKER} DIRECTORY)
  find_program(VORKEL_LIB_TOOL lib HINTS ${vorkel_msvc_dir} REQUIRED)
  set(XPLM_IMPORT_LIB ${CMAKE_BINARY_DIR}/XPLM_64.lib)
  add_custom_command(OUTPUT ${XPLM_IMPORT_LIB}
    COMMAND ${VORKEL_LIB_TOOL} /nologo /machine:x64 /def:${XPLM_DEF} /out:${XPLM_IMPORT_LIB}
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

add_library(vorkel_plugin SHARED $<TARGET_OBJECTS:vorkel_modules>)
target_link_libraries(vorkel_plugin PRIVATE inih xplm_64 Threads::Threads)
set_target_properties(vorkel_plugin PROPERTIES
  PREFIX "" OUTPUT_NAME win SUFFIX ".xpl"
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/vorkel/64
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/vorkel/64)
if(MSVC)
  # One file to copy: the C and C++ runtimes go into the plug-in.
  set_target_properties(vorkel_plugin PROPERTIES MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
else()
  # The simulator's folder has no MinGW runtime DLLs: carry them inside.
  target_link_options(vorkel_plugin PRIVATE -static -static-libgcc -static-libstdc++)
endif()
install(TARGETS vorkel_plugin RUNTIME DESTINATION Resources/plugins/vorkel/64
                              LIBRARY DESTINATION Resources/plugins/vorkel/64)
