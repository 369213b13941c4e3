# Build speed: a compiler cache and a fast linker when the machine has them, and only as much debug
# information as a stack trace needs.

option(MORVEX_CCACHE "Compile through ccache when it is installed" ON)
find_program(MORVEX_CCACHE_PROGRAM ccache)
if(MORVEX_CCACHE AND MORVEX_CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  # Paths relative to the checkout and no build folder in the hash: a fresh clone elsewhere, and
  # the sanitizer build of another clone, still hit what an earlier build stored. Depend mode
  # takes the headers from the compiler's own dependency file instead of running the preprocessor
  # a second time on every miss.
  find_program(MORVEX_ENV_PROGRAM env)
  set(_morvex_env "${MORVEX_ENV_PROGRAM}")
  if(NOT _morvex_env)
    set(_morvex_env "${CMAKE_COMMAND}" -E env)
  endif()
  set(_morvex_ccache ${_morvex_env}
      "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}"
      "CCACHE_NOHASHDIR=1"
      "CCACHE_DEPEND=1"
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      "${MORVEX_CCACHE_PROGRAM}")
  set(CMAKE_C_COMPILER_LAUNCHER ${_morvex_ccache})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_morvex_ccache})
endif()

option(MORVEX_FAST_LINKER "Link with mold or lld when installed" ON)
if(MORVEX_FAST_LINKER AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  find_program(MORVEX_MOLD ld.mold)
  find_program(MORVEX_LLD NAMES ld.lld ld.lld-14)
  if(MORVEX_MOLD)
    add_link_options(-fuse-ld=mold)
  elseif(MORVEX_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Line tables are enough for the tests' and sanitizers' stack traces and cost a fraction of full
# debug information to compile and link. MORVEX_FULL_DEBUG_INFO=ON brings back -g for a debugger.
option(MORVEX_FULL_DEBUG_INFO "Full debug information in RelWithDebInfo builds" OFF)
if(NOT MORVEX_FULL_DEBUG_INFO AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-gline-tables-only>)
endif()

# Precompiled headers: Qt, QCoro and the standard library headers most files include (one header,
# cmake/pch/morvex_pch.h). Each library builds its own; executables share one of two, made for
# executables with and without Qt Widgets.
option(MORVEX_PCH "Precompile the common headers" ON)
set(MORVEX_PCH_HEADER "${CMAKE_CURRENT_LIST_DIR}/pch/morvex_pch.h")
if(MORVEX_PCH AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # No timestamp in the precompiled header, so that the compiler cache can reuse what depends on it.
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -fno-pch-timestamp>")
endif()

# True in out when linking the given libraries brings the wanted one's usage (headers, flags).
function(morvex_links out wanted)
  set(work ${ARGN})
  set(seen "")
  while(work)
    list(POP_FRONT work t)
    if(t MATCHES "^\\$<LINK_ONLY:" OR t MATCHES "^\\$<")
      continue()
    endif()
    if(t STREQUAL "Qt6::${wanted}" OR t STREQUAL "Qt::${wanted}")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(NOT TARGET ${t} OR t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(deps ${t} INTERFACE_LINK_LIBRARIES)
    if(deps)
      list(APPEND work ${deps})
    endif()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# Every target made in dir and below.
function(morvex_collect_targets dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    morvex_collect_targets("${sub}" more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Called once at the end of the top-level CMakeLists, when every target exists.
function(morvex_apply_pch)
  if(NOT MORVEX_PCH)
    return()
  endif()
  morvex_collect_targets("${PROJECT_SOURCE_DIR}" targets)
  set(pch "$<$<COMPILE_LANGUAGE:CXX>:${MORVEX_PCH_HEADER}>")
  set(holders_made FALSE)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(own ${t} PRECOMPILE_HEADERS)
    get_target_property(reuse ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    if(own OR reuse OR t MATCHES "^morvex_pch_")
      continue()
    endif()
    # The OpenPGP library and its test doubles keep their C interface build untouched.
    if(t MATCHES "^morvex_pgp" OR t STREQUAL "morvex")
      continue()
    endif()
    if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY")
      get_target_property(sources ${t} SOURCES)
      list(FILTER sources INCLUDE REGEX "\\.cpp$")
      if(sources)
        target_precompile_headers(${t} PRIVATE ${pch})
      endif()
    elseif(type STREQUAL "EXECUTABLE")
      if(NOT holders_made)
        set(holders_made TRUE)
        # Executables, so that they are compiled exactly as the executables that share them.
        set(stub "${CMAKE_BINARY_DIR}/morvex_pch_stub.cpp")
        file(CONFIGURE OUTPUT "${stub}" CONTENT "int main() { return 0; }\n")
        # Only what the header needs: Qt Test, for one, defines its folders per directory.
        set(base Qt6::Core QCoro6::Core)
        add_executable(morvex_pch_exe_core "${stub}")
        target_link_libraries(morvex_pch_exe_core PRIVATE ${base})
        add_executable(morvex_pch_exe_widgets "${stub}")
        target_link_libraries(morvex_pch_exe_widgets PRIVATE ${base} Qt6::Widgets)
        foreach(h morvex_pch_exe_core morvex_pch_exe_widgets)
          morvex_warnings(${h})
          target_precompile_headers(${h} PRIVATE ${pch})
        endforeach()
      endif()
      get_target_property(libs ${t} LINK_LIBRARIES)
      morvex_links(widgets Widgets ${libs})
      morvex_links(core Core ${libs})
      if(widgets)
        target_precompile_headers(${t} REUSE_FROM morvex_pch_exe_widgets)
      elseif(core)
        target_precompile_headers(${t} REUSE_FROM morvex_pch_exe_core)
      endif()
    endif()
  endforeach()
endfunction()

# moc through cmake/tools/moc-project-includes.sh (see there why), on hosts with bash.
option(MORVEX_FAST_MOC "Run moc for AUTOMOC without following the Qt headers" ON)
function(morvex_apply_fast_moc)
  if(NOT MORVEX_FAST_MOC OR CMAKE_HOST_WIN32 OR NOT TARGET Qt6::moc)
    return()
  endif()
  find_program(MORVEX_BASH bash)
  if(NOT MORVEX_BASH)
    return()
  endif()
  get_target_property(real_moc Qt6::moc IMPORTED_LOCATION)
  if(NOT real_moc)
    get_target_property(real_moc Qt6::moc LOCATION)
  endif()
  if(NOT real_moc)
    return()
  endif()
  set(MORVEX_REAL_MOC "${real_moc}")
  set(wrapper "${CMAKE_BINARY_DIR}/morvex-moc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/tools/moc-project-includes.sh.in" "${wrapper}" @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  morvex_collect_targets("${PROJECT_SOURCE_DIR}" targets)
  foreach(t IN LISTS targets)
    get_target_property(automoc ${t} AUTOMOC)
    get_target_property(imported ${t} IMPORTED)
    if(automoc AND NOT imported)
      set_target_properties(${t} PROPERTIES AUTOMOC_EXECUTABLE "${wrapper}")
    endif()
  endforeach()
endfunction()
