# One static library per area, its sources found by glob so that adding a
# file needs no edit here. Each library's include root is its src folder.
function(doskel_area_library name root)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${root}/*.cpp ${root}/*.c)
  list(FILTER sources EXCLUDE REGEX ".*/main\\.cpp$")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${root})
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
