# fsp_package(<name> [DEPS <targets...>] [TEST_DEPS <targets...>] [TEST_LABELS <label>])
#
# One call per package folder. Every .cpp in the folder except *_test.cpp
# builds into the static library fsp_<name> (an interface library when the
# package is header-only); the *_test.cpp files build into the test binary
# <name>_tests, whose cases CTest discovers. Labels let a run pick test groups,
# e.g. "threaded" for the ThreadSanitizer pass.
function(fsp_package name)
  cmake_parse_arguments(PKG "" "" "DEPS;TEST_DEPS;TEST_LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(tests ${sources})
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")

  if(sources)
    add_library(fsp_${name} STATIC ${sources})
    target_include_directories(fsp_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(fsp_${name} PUBLIC ${PKG_DEPS})
  else()
    add_library(fsp_${name} INTERFACE)
    target_include_directories(fsp_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(fsp_${name} INTERFACE ${PKG_DEPS})
  endif()

  if(tests AND BUILD_TESTING)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE fsp_${name} ${PKG_TEST_DEPS} GTest::gtest_main
                                                GTest::gmock)
    # gtest_discover_tests passes one label through intact, not a list: a
    # package's tests carry its label ("threaded" for the ThreadSanitizer
    # pass) or "unit".
    set(label unit)
    if(PKG_TEST_LABELS)
      list(GET PKG_TEST_LABELS 0 label)
    endif()
    gtest_discover_tests(${name}_tests
      DISCOVERY_TIMEOUT 60
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      PROPERTIES LABELS ${label})
  endif()
endfunction()
