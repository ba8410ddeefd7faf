# The key under which a release manifest lists the builds for this target and which
# a release's signed trusted comment names: "linux-" and the processor as `uname -m`
# spells it on the common distributions.
function(tevu_platform_key processor out)
  string(TOLOWER "${processor}" p)
  if(p STREQUAL "")
    message(FATAL_ERROR "the target processor is unknown: no release platform key")
  elseif(p MATCHES "^(x86_64|amd64|x64)$")
    set(p x86_64)
  elseif(p MATCHES "^(aarch64|arm64)$")
    set(p aarch64)
  elseif(p MATCHES "^(i[3-6]86|x86)$")
    set(p i686)
  endif()
  set(${out} "linux-${p}" PARENT_SCOPE)
endfunction()
