# gauge_module(TARGET OUTPUT <file name without .gau> DEF <file> RC <file>
#              SOURCES <files...> [MOUSE_LIST] [DEFINITIONS <defs...>])
#
# Builds one gauge module: a 32-bit DLL with no C runtime start-up code,
# whose entry point is the framework's DllEntry, exporting what its .def
# names and importing only what its sources declare. The PE headers ask for
# Windows 4.0 so that the loaders of Windows 95, 98 and NT 4.0 accept it,
# and its section flags are set after the link (cmake/section_flags.py).

add_library(gauge_module_options INTERFACE)
target_include_directories(gauge_module_options INTERFACE ${CMAKE_SOURCE_DIR}/framework)
target_compile_options(gauge_module_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:
    -O2 -march=pentium -mtune=pentium
    -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-asynchronous-unwind-tables -fno-unwind-tables
    -ffreestanding -fno-tree-loop-distribute-patterns
    -fno-stack-protector -mno-stack-arg-probe -fno-ident
    -Wall -Wextra -Werror>)
target_link_options(gauge_module_options INTERFACE
  -nostdlib -nostartfiles -s
  -Wl,--entry,_DllEntry@12
  -Wl,--no-insert-timestamp
  -Wl,--subsystem,windows
  -Wl,--major-os-version,4 -Wl,--minor-os-version,0
  -Wl,--major-subsystem-version,4 -Wl,--minor-subsystem-version,0
  -Wl,--major-image-version,0 -Wl,--minor-image-version,0)

function(gauge_module target)
  cmake_parse_arguments(G "MOUSE_LIST" "OUTPUT;DEF;RC" "SOURCES;DEFINITIONS" ${ARGN})
  add_library(${target} SHARED ${G_SOURCES} ${G_DEF} ${G_RC} $<TARGET_OBJECTS:gauge_framework>)
  if(G_MOUSE_LIST)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:gauge_framework_mouse>)
  endif()
  target_link_libraries(${target} PRIVATE gauge_module_options msvcrt user32 gcc)
  # The resource compiler's inputs: rebuild the resources when a bitmap or
  # the version template changes.
  file(GLOB bitmaps CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bitmaps/*.bmp)
  set_source_files_properties(${G_RC} PROPERTIES
    OBJECT_DEPENDS "${bitmaps};${CMAKE_SOURCE_DIR}/framework/version.rc")
  target_compile_definitions(${target} PRIVATE ${G_DEFINITIONS})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME "${G_OUTPUT}" SUFFIX ".gau"
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/modules)
  # The section flags of the era's linkers, the same with every binutils:
  # a writable import section for the loader to fill, read-only resources.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${PYTHON} ${CMAKE_SOURCE_DIR}/cmake/section_flags.py $<TARGET_FILE:${target}>
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY GAUGE_MODULES ${target})
endfunction()
