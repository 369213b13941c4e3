# The screen renderer: every screen of the program, drawn from seeded data, as PNGs in
# <build>/screens. Each area adds its screens in tests/presentation/screens/screens_<area>.cpp.
file(GLOB _screen_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/screens/*.cpp")
add_executable(morvex_screens ${_screen_sources})
set(_screen_libs morvex_presentation morvex_test_support Qt6::Test)
foreach(_lib morvex_app morvex_chat_fixture)
  if(TARGET ${_lib})
    list(APPEND _screen_libs ${_lib})
  endif()
endforeach()
target_link_libraries(morvex_screens PRIVATE ${_screen_libs})
morvex_path_definitions(morvex_screens
  MORVEX_SOURCE_DIR "${PROJECT_SOURCE_DIR}"
  MORVEX_SCREENS_DEFAULT_DIR "${CMAKE_BINARY_DIR}/screens")
morvex_warnings(morvex_screens)
morvex_offline_dns(morvex_screens)
morvex_full_only_target(morvex_screens _skip_screens)
# Drawn in a few processes at once: one process for every screen was the longest test.
set(_screen_shards 4)
if(NOT _skip_screens)
foreach(_k RANGE 1 ${_screen_shards})
  set(_name morvex_screens_${_k}of${_screen_shards})
  add_test(NAME ${_name} COMMAND morvex_screens --out "${CMAKE_BINARY_DIR}/screens"
           --shard ${_k}/${_screen_shards})
  set_tests_properties(${_name} PROPERTIES LABELS "screens;ui" TIMEOUT 900
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0:abort_on_error=1;QT_LOGGING_RULES=qt.qpa.*=false")
  morvex_test_cost(${_name})
endforeach()
endif()
