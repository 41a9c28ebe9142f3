# The sources of the two deliverables, shared by every build of them.
file(GLOB vexcap_sources CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/adapter/*.cpp
  ${CMAKE_SOURCE_DIR}/streams/*.cpp
  ${CMAKE_SOURCE_DIR}/decoder/*.cpp
  ${CMAKE_SOURCE_DIR}/device/*.cpp)
# What the driver supplies in place of a C++ runtime; a unit-test program
# has its own, and the driver's global delete must not replace that one.
set(vexcap_runtime ${CMAKE_SOURCE_DIR}/adapter/cxx_runtime.cpp)
list(REMOVE_ITEM vexcap_sources ${vexcap_runtime})

set(vexmove_sources
  ${CMAKE_SOURCE_DIR}/vmi/debug_print.cpp
  ${CMAKE_SOURCE_DIR}/vmi/dll_main.cpp
  ${CMAKE_SOURCE_DIR}/vmi/port_requests.cpp
  ${CMAKE_SOURCE_DIR}/vmi/serial_mode.cpp)
