# Module helpers.
#
# A module is a folder under platform/, src/ (nested folders such as src/game/host too) or content/Code
# holding a module.cmake. Its library is named after its path: platform/ron is korvale_platform_ron,
# src/net_state is korvale_net_state, src/game/host is korvale_game_host, content/Code is korvale_content.
# module.cmake calls korvale_module() with the modules and packages it needs:
#
#   korvale_module(DEPS korvale_net_state LIBS glm::glm)
#
# Sources are every .cpp below the folder that is not inside a deeper module folder.

set_property(GLOBAL PROPERTY KORVALE_PLATFORM_MODULES "")
set_property(GLOBAL PROPERTY KORVALE_ENGINE_MODULES "")

function(korvale_module_name dir out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
  if(rel STREQUAL "content/Code")
    set(name content)
  elseif(rel MATCHES "^src/(.*)$")
    set(name ${CMAKE_MATCH_1})
  else()
    set(name ${rel})
  endif()
  string(REPLACE "/" "_" name ${name})
  set(${out} korvale_${name} PARENT_SCOPE)
endfunction()

macro(korvale_include_module dir file)
  set(KORVALE_MODULE_DIR ${dir})
  include(${file})
endmacro()

function(korvale_module)
  cmake_parse_arguments(M "" "" "DEPS;LIBS" ${ARGN})
  set(dir ${KORVALE_MODULE_DIR})
  korvale_module_name(${dir} target)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  # Leave out the sources of nested modules.
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS ${dir}/*/module.cmake)
  foreach(n IN LISTS nested)
    get_filename_component(ndir ${n} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${ndir}/")
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_link_libraries(${target} PUBLIC korvale_base ${M_DEPS} ${M_LIBS})
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE korvale_base ${M_DEPS} ${M_LIBS})
  endif()
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
  if(rel MATCHES "^platform/")
    set_property(GLOBAL APPEND PROPERTY KORVALE_PLATFORM_MODULES ${target})
  else()
    set_property(GLOBAL APPEND PROPERTY KORVALE_ENGINE_MODULES ${target})
  endif()
endfunction()

# korvale_platform and korvale_engine: every platform module, and every engine module with the content code.
function(korvale_make_aggregates)
  get_property(platform_modules GLOBAL PROPERTY KORVALE_PLATFORM_MODULES)
  get_property(engine_modules GLOBAL PROPERTY KORVALE_ENGINE_MODULES)
  set(stub ${PROJECT_BINARY_DIR}/korvale_aggregate.cpp)
  if(NOT EXISTS ${stub})
    file(WRITE ${stub} "// The aggregate libraries hold no code of their own.\n")
  endif()
  add_library(korvale_platform STATIC ${stub})
  target_link_libraries(korvale_platform PUBLIC korvale_base ${platform_modules})
  add_library(korvale_engine STATIC ${stub})
  target_link_libraries(korvale_engine PUBLIC korvale_base korvale_platform ${engine_modules})
endfunction()
