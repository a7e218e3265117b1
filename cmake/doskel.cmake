# Includes name their library ("base/...", "store/...", "core/...",
# "app/..."), so two headers of the same name in different libraries can never
# be confused. One include folder in the build tree links each name to the
# library's source folder.
set(DOSKEL_INCLUDE_DIR ${CMAKE_BINARY_DIR}/include)
file(MAKE_DIRECTORY ${DOSKEL_INCLUDE_DIR})
foreach(link "base=base" "store=store/src" "core=core/src" "app=app")
  string(REPLACE "=" ";" parts ${link})
  list(GET parts 0 link_name)
  list(GET parts 1 link_target)
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${link_target} ${DOSKEL_INCLUDE_DIR}/${link_name} SYMBOLIC)
endforeach()

# One static library per area, its sources found by glob so that adding a
# file needs no edit here.
function(doskel_area_library name root)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${root}/*.cpp ${root}/*.c)
  list(FILTER sources EXCLUDE REGEX "^${root}/(tests|main\\.cpp$)")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${DOSKEL_INCLUDE_DIR})
endfunction()

# One test executable per library; every test is its own CTest entry so
# `ctest -j` runs them side by side.
function(doskel_area_tests name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARGN} doskel_testing GTest::gtest GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "BRISEL_NO_KEYCHAIN=1;BRISEL_NO_ERROR_REPORTS=1;BRISEL_NO_UPDATE_CHECK=1")
endfunction()
