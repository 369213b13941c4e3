# Shared helpers for Morvex targets.

function(morvex_add_subdirectory_if_present dir)
  if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
    add_subdirectory(${dir})
  endif()
endfunction()

# Warnings as errors on our own code only.
function(morvex_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-unused-parameter)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # QCoro and Qt headers trip these under clang 14.
    target_compile_options(${target} PRIVATE -Wno-deprecated-declarations)
  endif()
endfunction()

# morvex_add_library(name SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# A static library per layer; its folder is on the include path as "src/..." relative.
function(morvex_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  morvex_warnings(${name})
endfunction()

# A layer library made of every .cpp in its folder (and sub-folders), so that teammates adding
# files never touch the same list. Created only once the folder holds sources.
function(morvex_glob_library name)
  cmake_parse_arguments(ARG "" "" "PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp"
       "${CMAKE_CURRENT_SOURCE_DIR}/*.h" "${CMAKE_CURRENT_SOURCE_DIR}/*.qrc")
  list(FILTER sources INCLUDE REGEX "\\.cpp$|\\.qrc$")
  if(NOT sources)
    return()
  endif()
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  # Layers that have no sources yet are skipped rather than linked as "-lmorvex_x".
  set(pub "")
  foreach(dep IN LISTS ARG_PUBLIC_DEPS)
    if(dep MATCHES "^morvex_" AND NOT TARGET ${dep})
      continue()
    endif()
    list(APPEND pub ${dep})
  endforeach()
  morvex_add_library(${name} SOURCES ${sources} ${headers}
                     PUBLIC_DEPS ${pub} PRIVATE_DEPS ${ARG_PRIVATE_DEPS})
endfunction()

# Includes every *.cmake fragment of the current folder, in name order: each teammate's tests
# live in a fragment of their own.
macro(morvex_include_fragments)
  file(GLOB _morvex_frags CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cmake")
  list(SORT _morvex_frags)
  foreach(_frag IN LISTS _morvex_frags)
    include(${_frag})
  endforeach()
endmacro()

# The OpenPGP library is loaded only from the program's own folder: keep a copy of it beside
# target, brought up to date whenever the library changes.
function(morvex_beside_pgp_library target)
  if(NOT TARGET morvex_pgp)
    return()
  endif()
  get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT dir)
    set(dir "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  string(MD5 key "${dir}")
  set(copy "morvex_pgp_beside_${key}")
  if(NOT TARGET ${copy})
    set(out "${dir}/${CMAKE_SHARED_LIBRARY_PREFIX}morvex_pgp${CMAKE_SHARED_LIBRARY_SUFFIX}")
    add_custom_command(OUTPUT "${out}"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:morvex_pgp> "${out}"
      DEPENDS morvex_pgp $<TARGET_FILE:morvex_pgp>
      VERBATIM)
    add_custom_target(${copy} DEPENDS "${out}")
  endif()
  add_dependencies(${target} ${copy})
endfunction()

# morvex_path_definitions(target NAME path [NAME path ...]): each NAME a string literal of the path
# relative to the target's program folder, read with besideProgram() (tests/support/build_paths.h).
# An absolute path would differ in every checkout, and with it the compiled object: the compiler
# cache could not share it across clones.
function(morvex_path_definitions target)
  get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT dir)
    get_target_property(dir ${target} BINARY_DIR)
  endif()
  set(defs)
  set(rest ${ARGN})
  while(rest)
    list(POP_FRONT rest name path)
    file(RELATIVE_PATH rel "${dir}" "${path}")
    if(rel STREQUAL "")
      set(rel ".")
    endif()
    list(APPEND defs "${name}=\"${rel}\"")
  endwhile()
  target_compile_definitions(${target} PRIVATE ${defs})
endfunction()
