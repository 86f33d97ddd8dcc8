find_package(Vulkan REQUIRED)
find_package(SDL2 REQUIRED)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SPIRV_CROSS_C REQUIRED IMPORTED_TARGET spirv-cross-c-shared)
# glslang is linked statically by library name: Debian's glslang CMake package names a library it
# does not ship. The group lets the static libraries refer to one another in any order.
korvale_module(LIBS Vulkan::Vulkan SDL2::SDL2 PkgConfig::SPIRV_CROSS_C
  "-Wl,--start-group" SPIRV glslang MachineIndependent OSDependent GenericCodeGen glslang-default-resource-limits
  SPIRV-Tools-opt SPIRV-Tools "-Wl,--end-group" Threads::Threads)
