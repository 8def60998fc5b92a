# The plug-in's modules: every .cpp here but the port layers (port_*.cpp);
# each build adds the port layer of its system. src/CMakeLists.txt (POSIX)
# and cmake/windows.cmake both take the list from here.
file(GLOB vorkel_module_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(FILTER vorkel_module_sources EXCLUDE REGEX "port_[a-z0-9]+\\.cpp$")
