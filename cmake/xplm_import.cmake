include_guard(GLOBAL)

# The import library of XPLM_64.dll, as the target xplm_64, made from
# XPLM_64.def, our own list of the simulator functions the plug-in calls:
# with dlltool for MinGW, with lib /def: for MSVC.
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
