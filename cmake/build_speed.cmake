# What makes a build of a fresh clone cheap: a compiler cache that serves any
# clone of the tree and a fast linker (the unity batches are in unity.cmake).

# The cache's keys name paths relative to the source root and leave out the
# build folder, so a clone in another folder (CI's, after a developer's
# build) finds the objects the last build left. The sloppiness only matters
# when precompiled headers are turned on (DOSKEL_PRECOMPILE_HEADERS).
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(DOSKEL_COMPILER_LAUNCHER env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
    CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${DOSKEL_COMPILER_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${DOSKEL_COMPILER_LAUNCHER})
endif()

# mold links the test executables in a fraction of the time GNU ld takes.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  find_program(MOLD_PROGRAM mold)
  if(MOLD_PROGRAM)
    add_link_options(-fuse-ld=mold)
  endif()
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  find_program(LLD_PROGRAM ld.lld)
  if(LLD_PROGRAM)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
