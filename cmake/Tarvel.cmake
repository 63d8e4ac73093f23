# td_core_library(<Folder> SOURCES ... [DEPENDS ...])
# One static library per core folder; all of them are linked into TarvelCore.
# Cycles between core folders are allowed: CMake repeats static libraries on the link line.
function(td_core_library folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  set(target TarvelCore_${folder})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/TarvelCore ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${target} PUBLIC ${ARG_DEPENDS})
  set_property(TARGET ${target} PROPERTY LINK_INTERFACE_MULTIPLICITY 3)
  set_property(GLOBAL APPEND PROPERTY TD_CORE_LIBRARIES ${target})
endfunction()

# td_test(<Name> SOURCES ... [LIBS ...])
# One GoogleTest program per test folder; tests are discovered when ctest runs, not at build time.
function(td_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  set(target test_${name})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE td_test_support ${ARG_LIBS} GTest::gtest GTest::gmock)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${ARG_PROPERTIES})
endfunction()
