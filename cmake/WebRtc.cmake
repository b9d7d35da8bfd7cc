# The WebRTC stack's class layouts differ with NDEBUG, so the files that include
# its headers must be compiled with the same NDEBUG setting as the library that
# is linked. Debian's package is built with its debug checks on (NDEBUG unset).
find_package(tg_owt REQUIRED)
set(TESSAPORT_RTC_NDEBUG OFF CACHE BOOL "The linked WebRTC library was built with NDEBUG")
message(STATUS "WebRTC library: tg_owt from ${tg_owt_DIR} (NDEBUG=${TESSAPORT_RTC_NDEBUG})")

# Links the library and gives the adapter's sources its NDEBUG setting.
function(tessaport_use_webrtc target sources)
  target_link_libraries(${target} PRIVATE tg_owt::tg_owt)
  if(TESSAPORT_RTC_NDEBUG)
    set_source_files_properties(${sources} PROPERTIES COMPILE_DEFINITIONS NDEBUG)
  else()
    set_source_files_properties(${sources} PROPERTIES COMPILE_OPTIONS -UNDEBUG)
  endif()
endfunction()
