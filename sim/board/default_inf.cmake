# install/vexcap.inf into the platform as the bytes of DefaultInf(), read
# when the build is configured; an edit of the INF reconfigures.
set(vex_installer_inf ${CMAKE_SOURCE_DIR}/install/vexcap.inf)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${vex_installer_inf})
file(READ ${vex_installer_inf} vex_installer_inf_hex HEX)
string(REGEX REPLACE "(..)" "'\\\\x\\1'," VEX_INSTALLER_INF_BYTES "${vex_installer_inf_hex}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/default_inf.cpp.in
               ${CMAKE_CURRENT_BINARY_DIR}/board/default_inf.cpp @ONLY)
target_sources(vexplatform PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/board/default_inf.cpp)
