# cmake -P: the release platform key of each target processor.
include(${CMAKE_CURRENT_LIST_DIR}/../../../config/platform_key.cmake)
set(cases
  "x86_64=linux-x86_64" "AMD64=linux-x86_64" "amd64=linux-x86_64"
  "aarch64=linux-aarch64" "arm64=linux-aarch64" "ARM64=linux-aarch64"
  "i686=linux-i686" "i386=linux-i686"
  "riscv64=linux-riscv64" "ppc64le=linux-ppc64le" "armv7l=linux-armv7l")
set(failed 0)
foreach(c IN LISTS cases)
  string(REPLACE "=" ";" pair "${c}")
  list(GET pair 0 processor)
  list(GET pair 1 expected)
  tevu_platform_key("${processor}" key)
  if(NOT key STREQUAL expected)
    message(SEND_ERROR "${processor}: ${key}, expected ${expected}")
    set(failed 1)
  endif()
endforeach()
if(NOT failed)
  message(STATUS "platform keys: ${cases}")
endif()
