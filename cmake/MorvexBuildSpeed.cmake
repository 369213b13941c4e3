# Build speed: a compiler cache and a fast linker when the machine has them, and only as much debug
# information as a stack trace needs.

option(MORVEX_CCACHE "Compile through ccache when it is installed" ON)
find_program(MORVEX_CCACHE_PROGRAM ccache)
if(MORVEX_CCACHE AND MORVEX_CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  # Paths relative to the checkout and no build folder in the hash: a fresh clone elsewhere, and
  # the sanitizer build of another clone, still hit what an earlier build stored.
  set(_morvex_ccache "${CMAKE_COMMAND}" -E env
      "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}"
      "CCACHE_NOHASHDIR=1"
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
