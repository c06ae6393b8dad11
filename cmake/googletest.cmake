# GoogleTest from Debian: the installed libraries for a native build, and
# Debian's sources (libgtest-dev ships them) when cross-compiling. Defines
# quandrel_gtest_main when it is found, nothing otherwise.
find_package(GTest QUIET)
if(GTest_FOUND AND NOT CMAKE_CROSSCOMPILING)
  add_library(quandrel_gtest_main INTERFACE)
  target_link_libraries(quandrel_gtest_main INTERFACE GTest::gtest_main)
else()
  set(quandrel_googletest_source /usr/src/googletest CACHE PATH "GoogleTest sources")
  if(NOT EXISTS ${quandrel_googletest_source}/CMakeLists.txt)
    # The tool builds without it; the caller says what the tests need.
    return()
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${quandrel_googletest_source} googletest EXCLUDE_FROM_ALL)
  # Debian's code, not ours: its warnings (GCC 12 sees a false overlap in it)
  # are not this project's to fix.
  target_compile_options(gtest PRIVATE -w)
  target_compile_options(gtest_main PRIVATE -w)
  add_library(quandrel_gtest_main INTERFACE)
  target_link_libraries(quandrel_gtest_main INTERFACE gtest_main)
endif()
