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

# td_build_path(<target> <MACRO> <path below the build folder>), td_program_path(<target>
# <MACRO> <program>) and td_source_path(<target> <MACRO> <folder>) define MACRO in the
# target's sources as a path in the build folder, the path of a program the build
# makes, or a folder of the checkout. The compile command names only the path below
# the build or source folder (tests/support/BuildPaths.h), so it is the same in every
# clone and the compiler cache serves them all.
function(td_build_path target macro relative)
  target_compile_definitions(${target} PRIVATE "${macro}=::tarvel::testing::buildPath(\"${relative}\")")
  target_link_libraries(${target} PRIVATE td_build_paths)
endfunction()
function(td_program_path target macro program)
  td_build_path(${target} ${macro} "$<PATH:RELATIVE_PATH,$<TARGET_FILE:${program}>,${CMAKE_BINARY_DIR}>")
endfunction()
function(td_source_path target macro folder)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${folder})
  target_compile_definitions(${target} PRIVATE "${macro}=::tarvel::testing::sourcePath(\"${relative}\")")
  target_link_libraries(${target} PRIVATE td_build_paths)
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

# td_unity_build(): with TD_UNITY on, every library and program of the build compiles
# its C++ sources in batches of TD_UNITY_BATCH files, each batch one generated source
# that includes them. Headers shared by a batch are read once, which is most of what
# a translation unit here costs. The generated file names its sources by paths
# relative to itself, so it is the same in every clone of the checkout (with the build
# folder at the same place in it) and the compiler cache serves them all. A source
# that cannot share a translation unit is listed in TD_UNITY_APART (paths below the
# checkout) and compiled alone. Call once, after every target is defined.
option(TD_UNITY "Compile sources in batches (the test command's builds)" OFF)
set(TD_UNITY_BATCH 16 CACHE STRING "Sources per batch with TD_UNITY")
include(${CMAKE_CURRENT_LIST_DIR}/UnityApart.cmake)

function(td_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    td_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(td_unity_target target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE|OBJECT_LIBRARY|SHARED_LIBRARY)$")
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(batchable "")
  foreach(source ${sources})
    if(source MATCHES "\\$<" OR NOT source MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
    file(RELATIVE_PATH below ${PROJECT_SOURCE_DIR} ${path})
    if(below MATCHES "^\\.\\./" OR NOT EXISTS ${path} OR below IN_LIST TD_UNITY_APART)
      continue()
    endif()
    get_source_file_property(own_definitions ${path} TARGET_DIRECTORY ${target} COMPILE_DEFINITIONS)
    get_source_file_property(own_options ${path} TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
    if(own_definitions OR own_options)
      continue()
    endif()
    list(APPEND batchable ${path})
  endforeach()
  list(LENGTH batchable count)
  if(count LESS 2)
    return()
  endif()
  list(SORT batchable)
  # Batches span the target's folders: a target spread over many small folders (the
  # application's) compiles in as few batches as one of the same size in one folder.
  set(unity_dir ${binary_dir}/${target}_unity)
  set(index 0)
  set(batch "")
  set(unity_sources "")
  foreach(path ${batchable} END)
    list(LENGTH batch size)
    if(size GREATER 0 AND (size EQUAL TD_UNITY_BATCH OR path STREQUAL "END"))
      set(content "// Generated by the build: one translation unit for these sources.\n")
      foreach(member ${batch})
        file(RELATIVE_PATH relative ${unity_dir} ${member})
        string(APPEND content "#include \"${relative}\"\n")
      endforeach()
      set(unity_file ${unity_dir}/unity_${index}.cpp)
      file(CONFIGURE OUTPUT ${unity_file} CONTENT "${content}" @ONLY)
      list(APPEND unity_sources ${unity_file})
      # Still part of the target (moc scans them, IDEs list them), no longer compiled alone.
      set_source_files_properties(${batch} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
      math(EXPR index "${index} + 1")
      set(batch "")
    endif()
    list(APPEND batch ${path})
  endforeach()
  target_sources(${target} PRIVATE ${unity_sources})
endfunction()

function(td_unity_build)
  if(NOT TD_UNITY)
    return()
  endif()
  td_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target ${targets})
    td_unity_target(${target})
  endforeach()
endfunction()

# td_precompiled_headers(): with TD_PCH on (GCC or clang), the headers most translation units
# read (the standard library's and JSON's; the tests' GoogleTest; the views' Qt widgets)
# are compiled once into a precompiled header that every library and program of its
# kind reuses: one for the tests, one with Qt for what links the views (whose
# position-independent code and Qt macros the header has to match; other Qt programs
# parse their headers), one for the rest. Even in unity batches, reading those headers
# was a large part of a sanitizer build's compile time. ccache caches the headers and
# the sources that read them (the launcher sets the sloppiness it needs), so a second
# clone still finds every object. A source that must define a macro before any standard
# header is read sets the source property SKIP_PRECOMPILE_HEADERS. The header also
# declares the JSON value type's members compiled elsewhere (cmake/pch/JsonInstances.h):
# every target given one links td_json_instances, which holds them once and names
# the header's folder (a path in the header would differ between clones). Call once,
# after every target is defined.
option(TD_PCH "Precompile the common headers (GCC or clang)" ON)

# Whether <target> links <item> (a name matching the regular expression), directly or
# through the build's own libraries.
function(td_links_matching target pattern out)
  set(seen "")
  set(pending ${target})
  set(found FALSE)
  while(pending AND NOT found)
    list(POP_FRONT pending current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    if(current MATCHES "${pattern}")
      set(found TRUE)
      break()
    endif()
    if(NOT TARGET ${current})
      continue()
    endif()
    get_target_property(imported ${current} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type ${current} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    foreach(link ${links})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(NOT link MATCHES "\\$<")
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

set(TD_PCH_HEADERS
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <filesystem> <fstream>
  <functional> <future> <map> <memory> <mutex> <optional> <set> <sstream> <string>
  <string_view> <thread> <vector> <nlohmann/json.hpp> <JsonInstances.h>)
set(TD_PCH_QT_HEADERS
  <QApplication> <QHBoxLayout> <QLabel> <QLineEdit> <QPainter> <QPainterPath>
  <QPushButton> <QTimer> <QVBoxLayout> <QWidget>)

# The headers, for C++ sources only (a C source of the same target reads none).
function(td_cxx_only out)
  set(headers "")
  foreach(header ${ARGN})
    string(REPLACE ">" "$<ANGLE-R>" header "${header}")
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
  set(${out} ${headers} PARENT_SCOPE)
endfunction()

function(td_precompiled_headers)
  if(NOT TD_PCH OR NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
    return()
  endif()
  add_library(td_json_instances STATIC ${PROJECT_SOURCE_DIR}/cmake/pch/JsonInstances.cpp)
  target_include_directories(td_json_instances PUBLIC ${PROJECT_SOURCE_DIR}/cmake/pch)
  add_library(td_pch_core STATIC ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  target_link_libraries(td_pch_core PRIVATE td_json_instances)
  td_cxx_only(core ${TD_PCH_HEADERS})
  target_precompile_headers(td_pch_core PRIVATE ${core})
  set(owners td_pch_core td_json_instances)
  if(TD_BUILD_TESTS)
    # The tests' folder found GoogleTest; its imported targets are seen there only.
    find_package(GTest REQUIRED)
    add_library(td_pch_tests STATIC ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
    target_link_libraries(td_pch_tests PRIVATE GTest::gtest td_json_instances)
    td_cxx_only(tests ${TD_PCH_HEADERS} <gtest/gtest.h>)
    target_precompile_headers(td_pch_tests PRIVATE ${tests})
    list(APPEND owners td_pch_tests)
  endif()
  if(TARGET tarveldrive_views)
    add_library(td_pch_qt STATIC ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
    # The views' usage requirements, taken without linking them (they reuse this header).
    foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES)
      set_property(TARGET td_pch_qt APPEND PROPERTY ${property}
        "$<TARGET_PROPERTY:tarveldrive_views,INTERFACE_${property}>")
    endforeach()
    set_property(TARGET td_pch_qt PROPERTY POSITION_INDEPENDENT_CODE ON)
    target_link_libraries(td_pch_qt PRIVATE td_json_instances)
    td_cxx_only(qt ${TD_PCH_HEADERS} ${TD_PCH_QT_HEADERS})
    target_precompile_headers(td_pch_qt PRIVATE ${qt})
    list(APPEND owners td_pch_qt)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # clang stamps a header's file times into it, which ccache would take for a change
    # in every other clone.
    foreach(owner td_pch_core td_pch_tests td_pch_qt)
      if(TARGET ${owner})
        target_compile_options(${owner} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
      endif()
    endforeach()
  endif()
  td_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(target IN_LIST owners OR NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE|OBJECT_LIBRARY|SHARED_LIBRARY)$")
      continue()
    endif()
    # A C program (the benchmarks' passthrough file system) has no C++ header to share.
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
    if(NOT sources)
      continue()
    endif()
    td_links_matching(${target} "^Qt[0-9]*::" qt)
    if(qt)
      # The views' compile options and Qt's macros: only what links the views shares them.
      td_links_matching(${target} "^tarveldrive_views$" views)
      if(views AND TARGET td_pch_qt)
        target_precompile_headers(${target} REUSE_FROM td_pch_qt)
        target_link_libraries(${target} PRIVATE td_json_instances)
      endif()
      continue()
    endif()
    td_links_matching(${target} "^GTest::" tests)
    if(tests AND TARGET td_pch_tests)
      target_precompile_headers(${target} REUSE_FROM td_pch_tests)
    else()
      target_precompile_headers(${target} REUSE_FROM td_pch_core)
    endif()
    target_link_libraries(${target} PRIVATE td_json_instances)
  endforeach()
endfunction()
