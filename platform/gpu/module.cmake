find_package(Vulkan REQUIRED)
find_package(SDL2 REQUIRED)
find_package(Threads REQUIRED)
# glslang is linked statically by library name: Debian's glslang CMake package names a library it
# does not ship. The group lets the static libraries refer to one another in any order.
korvale_module(LIBS Vulkan::Vulkan SDL2::SDL2
  "-Wl,--start-group" SPIRV glslang MachineIndependent OSDependent GenericCodeGen glslang-default-resource-limits
  SPIRV-Tools-opt SPIRV-Tools "-Wl,--end-group" Threads::Threads)
