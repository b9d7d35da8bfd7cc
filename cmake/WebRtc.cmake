# The WebRTC stack's class layouts differ with NDEBUG, so the files that include
# its headers must be compiled with the same NDEBUG setting as the library that
# is linked. Debian's package is built with its debug checks on (NDEBUG unset);
# scripts/install-deps builds the same source package once without them, into a
# cache under the key that scripts/rtc-cache-key prints, and that release
# library is preferred.
option(TESSAPORT_RTC_RELEASE "Use the release build of the WebRTC stack when it is cached" ON)

set(tessaport_rtc_release_prefix "")
if(TESSAPORT_RTC_RELEASE)
  execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/rtc-cache-key"
    OUTPUT_VARIABLE tessaport_rtc_key OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE tessaport_rtc_query ERROR_QUIET)
  # A changed patch changes the key, so CMake looks again.
  file(GLOB tessaport_rtc_patches "${PROJECT_SOURCE_DIR}/scripts/webrtc-patches/*.patch")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tessaport_rtc_patches})
  if(tessaport_rtc_query EQUAL 0 AND tessaport_rtc_key)
    # The same places, in the same order of preference, as scripts/install-deps.
    set(tessaport_rtc_cache_roots "")
    if(DEFINED ENV{TESSAPORT_CACHE_DIR})
      list(APPEND tessaport_rtc_cache_roots "$ENV{TESSAPORT_CACHE_DIR}")
    endif()
    list(APPEND tessaport_rtc_cache_roots /var/cache/tessaport)
    if(DEFINED ENV{XDG_CACHE_HOME})
      list(APPEND tessaport_rtc_cache_roots "$ENV{XDG_CACHE_HOME}/tessaport")
    elseif(DEFINED ENV{HOME})
      list(APPEND tessaport_rtc_cache_roots "$ENV{HOME}/.cache/tessaport")
    endif()
    foreach(root IN LISTS tessaport_rtc_cache_roots)
      file(GLOB tessaport_rtc_config
        "${root}/tg_owt-${tessaport_rtc_key}/lib/*/cmake/tg_owt/tg_owtConfig.cmake")
      if(tessaport_rtc_config)
        set(tessaport_rtc_release_prefix "${root}/tg_owt-${tessaport_rtc_key}")
        break()
      endif()
    endforeach()
  endif()
endif()

# A cached tg_owt_DIR from the other choice would win over the search below.
if(NOT "${tessaport_rtc_release_prefix}" STREQUAL "${TESSAPORT_RTC_CHOSEN_PREFIX}")
  unset(tg_owt_DIR CACHE)
endif()
set(TESSAPORT_RTC_CHOSEN_PREFIX "${tessaport_rtc_release_prefix}" CACHE INTERNAL "")

if(tessaport_rtc_release_prefix)
  find_package(tg_owt REQUIRED CONFIG PATHS "${tessaport_rtc_release_prefix}" NO_DEFAULT_PATH)
  set(TESSAPORT_RTC_NDEBUG ON CACHE BOOL "The linked WebRTC library was built with NDEBUG" FORCE)
  message(STATUS "WebRTC library: release build (debug checks off) from ${tg_owt_DIR}")
else()
  find_package(tg_owt REQUIRED)
  set(TESSAPORT_RTC_NDEBUG OFF CACHE BOOL "The linked WebRTC library was built with NDEBUG" FORCE)
  message(STATUS "WebRTC library: Debian's build (debug checks on, slower) from ${tg_owt_DIR}")
  if(TESSAPORT_RTC_RELEASE)
    message(STATUS "WebRTC library: run scripts/install-deps once to build the faster release library")
  endif()
endif()

# Gives the adapter's sources the stack's headers and its NDEBUG setting, and
# links the stack into every program that uses the target. Debian's static
# archive is not position-independent, and neither is the release build made
# with Debian's flags, so it cannot go into the shared library App (marked
# TESSAPORT_WEBRTC_FROM_PROGRAM): the program that loads App links it.
function(tessaport_use_webrtc target sources)
  target_link_libraries(${target} INTERFACE
    $<$<NOT:$<BOOL:$<TARGET_PROPERTY:TESSAPORT_WEBRTC_FROM_PROGRAM>>>:tg_owt::tg_owt>)
  target_include_directories(${target} SYSTEM PRIVATE
    $<TARGET_PROPERTY:tg_owt::tg_owt,INTERFACE_INCLUDE_DIRECTORIES>
    $<TARGET_PROPERTY:tg_owt::libyuv,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(${target} PRIVATE
    $<TARGET_PROPERTY:tg_owt::libwebrtcbuild,INTERFACE_COMPILE_DEFINITIONS>)
  if(TESSAPORT_RTC_NDEBUG)
    set_source_files_properties(${sources} PROPERTIES COMPILE_DEFINITIONS NDEBUG)
  else()
    set_source_files_properties(${sources} PROPERTIES COMPILE_OPTIONS -UNDEBUG)
  endif()
endfunction()
