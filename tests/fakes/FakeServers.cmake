# The local cloud servers alone (HTTP scaffolding, Google Drive, OAuth), without the
# test doubles: the tests link them through td_fakes, and the demo cloud of the run
# command links them directly, so running the drive needs no test-only package.
# Included from either place; the first inclusion defines the library.
# The list is set on every inclusion, so td_fakes can leave these sources out.
set(TD_FAKE_SERVER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DriveSearch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FakeGoogleDrive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FakeOAuthServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FakeServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FieldSelection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StopSignal.cpp)
include_guard(GLOBAL)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TD_FAKE_HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
add_library(td_fake_servers STATIC ${TD_FAKE_SERVER_SOURCES})
target_include_directories(td_fake_servers PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(td_fake_servers PUBLIC TarvelCore PkgConfig::TD_FAKE_HTTPLIB)
