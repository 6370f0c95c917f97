# Build-time values compiled into the program. By default they are the
# checkout's own commit and commit time, so that a build is reproducible;
# SOURCE_DATE_EPOCH (the usual convention) or -DFSP_BUILD_SHA / -DFSP_BUILD_EPOCH
# override them. A source tree that is no git checkout gets 40 zeros.
if(NOT FSP_BUILD_SHA OR NOT FSP_BUILD_EPOCH)
  find_package(Git QUIET)
  set(_commit "")
  set(_commit_epoch "")
  if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%H:%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE _head OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(_head MATCHES "^([0-9a-f]+):([0-9]+)$")
      set(_commit ${CMAKE_MATCH_1})
      set(_commit_epoch ${CMAKE_MATCH_2})
    endif()
  endif()
  string(LENGTH "${_commit}" _commit_length)
  if(NOT _commit_length EQUAL 40)
    set(_commit "0000000000000000000000000000000000000000")
  endif()
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(_commit_epoch $ENV{SOURCE_DATE_EPOCH})
  endif()
  if(NOT _commit_epoch MATCHES "^[0-9]+$")
    set(_commit_epoch 0)
  endif()
  if(NOT FSP_BUILD_SHA)
    set(FSP_BUILD_SHA ${_commit})
  endif()
  if(NOT FSP_BUILD_EPOCH)
    set(FSP_BUILD_EPOCH ${_commit_epoch})
  endif()
endif()

set(FSP_VERSION_MAJOR 1)
set(FSP_VERSION_MINOR 0)
set(FSP_VERSION_PATCH 369)
set(FSP_VERSION_BUILD 0)
set(FSP_PROGRAM_NAME "filesystem-plugin" CACHE STRING "The program's file name")
set(FSP_PRODUCT_NAME "Filesystem Query Plugin" CACHE STRING "Product name")
set(FSP_COPYRIGHT "Copyright (c) 2026 The Filesystem Query Plugin Authors" CACHE STRING "Copyright holder")

# A new commit re-runs the configuration, so the compiled-in values follow it.
if(EXISTS ${PROJECT_SOURCE_DIR}/.git/HEAD)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/.git/HEAD)
  file(READ ${PROJECT_SOURCE_DIR}/.git/HEAD _head_text)
  if(_head_text MATCHES "^ref: ([^\n]+)" AND EXISTS ${PROJECT_SOURCE_DIR}/.git/${CMAKE_MATCH_1})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${PROJECT_SOURCE_DIR}/.git/${CMAKE_MATCH_1})
  endif()
endif()
