# Helpers shared by every layer's CMakeLists.

# Warnings for our own code; third-party headers come in as SYSTEM and stay quiet.
function(xp_target_defaults target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Wformat=2 -Wimplicit-fallthrough -Werror)
endfunction()

# xp_add_library(NAME SOURCES... DEPENDS...): one library per layer.
function(xp_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  xp_target_defaults(${name})
endfunction()

# xp_add_layer_tests(NAME SOURCES... DEPENDS... [CONCURRENCY_FILTER pattern])
# One GoogleTest executable per layer. CONCURRENCY_FILTER names the tests that
# also run under ThreadSanitizer (a gtest filter, "*" for all of them); in the
# thread-sanitizer build only those are built and registered.
function(xp_add_layer_tests name)
  cmake_parse_arguments(ARG "" "CONCURRENCY_FILTER" "SOURCES;DEPENDS" ${ARGN})
  set(is_tsan FALSE)
  if(XP_SANITIZE MATCHES "thread")
    set(is_tsan TRUE)
    if(NOT ARG_CONCURRENCY_FILTER)
      return()
    endif()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} xp_test_support GTest::gtest GTest::gmock)
  xp_target_defaults(${name})
  # One label per test (a list would be taken apart by the property call).
  set(labels ${name})
  set(filter "")
  if(is_tsan)
    set(labels concurrency)
    set(filter TEST_FILTER "${ARG_CONCURRENCY_FILTER}")
    add_dependencies(xp_concurrency_tests ${name})
  endif()
  gtest_discover_tests(${name}
    ${filter}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT 300)
endfunction()
