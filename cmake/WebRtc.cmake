# The WebRTC stack's class layouts differ with NDEBUG, so the files that include
# its headers must be compiled with the same NDEBUG setting as the library that
# is linked. Debian's package is built with its debug checks on (NDEBUG unset).
find_package(tg_owt REQUIRED)
set(TESSAPORT_RTC_NDEBUG OFF CACHE BOOL "The linked WebRTC library was built with NDEBUG")
message(STATUS "WebRTC library: tg_owt from ${tg_owt_DIR} (NDEBUG=${TESSAPORT_RTC_NDEBUG})")

# Gives the adapter's sources the stack's headers and its NDEBUG setting, and
# links the stack into every program that uses the target. Debian's static
# archive is not position-independent, so it cannot go into the shared library
# App (marked TESSAPORT_WEBRTC_FROM_PROGRAM): the program that loads App links it.
function(tessaport_use_webrtc target sources)
  target_link_libraries(${target} INTERFACE
    $<$<NOT:$<BOOL:$<TARGET_PROPERTY:TESSAPORT_WEBRTC_FROM_PROGRAM>>>:tg_owt::tg_owt>)
  target_include_directories(${target} PRIVATE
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
