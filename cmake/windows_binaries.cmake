# vexcap.sys, vexmove.dll and vexcap.inf for the 32-bit platform, built
# with the i686 MinGW-w64 toolchain from the sources of every other build.
# Neither binary links a C runtime or libgcc: what they call comes from the
# system's modules, through their import libraries.
include(${CMAKE_SOURCE_DIR}/cmake/sources.cmake)
include_directories(${CMAKE_SOURCE_DIR})

set(CMAKE_C_STANDARD_LIBRARIES "")
set(CMAKE_CXX_STANDARD_LIBRARIES "")

set(vex_windows_compile_options
  -O2 -Wall -Wextra -Werror
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -nostdinc++>
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
  -mno-stack-arg-probe -fno-optimize-sibling-calls)
# Images link with their symbol table; after the link it is written out
# as IMAGE.map (the simulated platform names code by it) and the shipped
# image stripped of it.
set(vex_windows_link_options -nostdlib -Wl,--strip-debug -Wl,--dynamicbase -Wl,--nxcompat
  -Wl,--disable-stdcall-fixup -Wl,--file-alignment,0x200 -Wl,--section-alignment,0x1000)

# stream.sys and dxapi.sys get import libraries made from their exports:
# the host's routines are imported by their plain names (-k drops the
# argument bytes), DirectDraw's entry by its decorated name.
set(stream_import ${CMAKE_BINARY_DIR}/libstream.a)
set(dxapi_import ${CMAKE_BINARY_DIR}/libdxapi.a)
add_custom_command(OUTPUT ${stream_import}
  COMMAND ${CMAKE_DLLTOOL} -k -d ${CMAKE_SOURCE_DIR}/platform/stream.def -l ${stream_import}
  DEPENDS ${CMAKE_SOURCE_DIR}/platform/stream.def
  COMMENT "Import library of stream.sys")
add_custom_command(OUTPUT ${dxapi_import}
  COMMAND ${CMAKE_DLLTOOL} -d ${CMAKE_SOURCE_DIR}/platform/dxapi.def -l ${dxapi_import}
  DEPENDS ${CMAKE_SOURCE_DIR}/platform/dxapi.def
  COMMENT "Import library of dxapi.sys")
add_custom_target(stream_import_library DEPENDS ${stream_import} ${dxapi_import})

# The driver: native subsystem, entry DriverEntry, no exports. Kernel
# stacks are 12 KB, so no function may take more than 1 KB of frame.
add_executable(vexcap ${vexcap_sources} ${vexcap_runtime})
set_target_properties(vexcap PROPERTIES SUFFIX ".sys" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_compile_options(vexcap PRIVATE ${vex_windows_compile_options} -Werror=frame-larger-than=1024)
target_link_options(vexcap PRIVATE ${vex_windows_link_options}
  -Wl,--subsystem,native -Wl,--wdmdriver -Wl,--entry,_DriverEntry@8 -Wl,--image-base,0x10000)
target_link_libraries(vexcap PRIVATE ${stream_import} ${dxapi_import} ntoskrnl hal)
add_dependencies(vexcap stream_import_library)

# The library: entry DllMain, the nine operations its only exports.
add_library(vexmove SHARED ${vexmove_sources})
set_target_properties(vexmove PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_compile_options(vexmove PRIVATE ${vex_windows_compile_options})
target_link_options(vexmove PRIVATE ${vex_windows_link_options}
  -Wl,--subsystem,windows -Wl,--entry,_DllMain@12 -Wl,--image-base,0x10000000)
target_link_libraries(vexmove PRIVATE kernel32 user32)

# The installer text goes beside the binaries it installs.
configure_file(${CMAKE_SOURCE_DIR}/install/vexcap.inf ${CMAKE_BINARY_DIR}/vexcap.inf COPYONLY)

# Each shipped binary, once its map is written and it is stripped, is
# PE32 for i386, imports only from the system's modules and only what
# both families export, and exports only what it must.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(vex_check_windows_binary Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/check_windows_binary.py
    --objdump ${CMAKE_OBJDUMP} --family-exports ${CMAKE_SOURCE_DIR}/platform/family_exports.txt)
find_program(VEX_STRIP i686-w64-mingw32-strip REQUIRED)
foreach(image vexcap vexmove)
  add_custom_command(TARGET ${image} POST_BUILD
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/write_symbol_map.py
            $<TARGET_FILE:${image}> $<TARGET_FILE:${image}>.map
    COMMAND ${VEX_STRIP} -s $<TARGET_FILE:${image}>
    VERBATIM)
endforeach()
add_custom_command(TARGET vexcap POST_BUILD
  COMMAND ${vex_check_windows_binary} --subsystem native --wdm
          --imports ntoskrnl.exe,hal.dll,stream.sys,dxapi.sys $<TARGET_FILE:vexcap>
  VERBATIM)
add_custom_command(TARGET vexmove POST_BUILD
  COMMAND ${vex_check_windows_binary} --subsystem gui --dll --imports kernel32.dll,user32.dll
          --exports VMI_DMAStart,VMI_DMAPause,VMI_DMAResume,VMI_DMAAbort,ReadVMIReg,WriteVMIReg,QuillonVMI_Callback,SetAMode,SetVMode
          $<TARGET_FILE:vexmove>
  VERBATIM)

# Every routine the platform headers declare, bound through the import
# libraries: the link fails on a declaration the platform does not export.
add_library(platform_imports SHARED ${CMAKE_SOURCE_DIR}/tests/platform/windows_imports.cpp)
set_target_properties(platform_imports PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY
                      ${CMAKE_BINARY_DIR}/test_images)
target_compile_options(platform_imports PRIVATE ${vex_windows_compile_options})
target_link_options(platform_imports PRIVATE ${vex_windows_link_options} -Wl,--entry,_DllMain@12)
target_link_libraries(platform_imports PRIVATE ${stream_import} ${dxapi_import} ntoskrnl hal kernel32 user32)
add_dependencies(platform_imports stream_import_library)

# PE images the loader's tests map: small libraries built for the purpose.
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/pe/images/CMakeLists.txt)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/pe/images ${CMAKE_BINARY_DIR}/test_images)
endif()

# The Wine suite's programs (tests/wine).
add_subdirectory(${CMAKE_SOURCE_DIR}/tests/wine ${CMAKE_BINARY_DIR}/wine_tests_build)
