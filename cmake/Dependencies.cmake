# Third-party libraries, all from Debian packages (scripts/setup.sh installs
# them). The shipped binary links every one of them statically.
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

find_library(RE2_STATIC NAMES libre2.a REQUIRED)
add_library(re2_static INTERFACE)
target_link_libraries(re2_static INTERFACE ${RE2_STATIC} Threads::Threads)

find_library(ZLIB_STATIC NAMES libz.a REQUIRED)
add_library(zlib_static INTERFACE)
target_link_libraries(zlib_static INTERFACE ${ZLIB_STATIC})

if(BUILD_TESTING)
  find_package(GTest REQUIRED)
endif()
