# Layer check: a module includes only from the layers below it.
#
# Run at configure time (include) and before every build (cmake -P with
# -DSOURCE_DIR=... -DSTAMP=...). A wrong-way include stops the build with a
# message naming the file, the line and the rule.
if(NOT SOURCE_DIR)
  set(SOURCE_DIR ${CMAKE_SOURCE_DIR})
endif()

# Room -> the rooms it may include from (besides itself and platform/).
set(allow_util     "gateway/core/util")
set(allow_core     "gateway/core/util;gateway/core")
set(allow_routing  "gateway/core/util;gateway/core;gateway/routing")
set(allow_delivery "gateway/core/util;gateway/core;gateway/routing;gateway/delivery")
set(allow_web      "gateway/core/util;gateway/core;gateway/routing;gateway/wap;gateway/web")
set(allow_wap      "gateway/core/util;gateway/core;gateway/routing;gateway/wap")
set(allow_inbound  "gateway/core/util;gateway/core;gateway/routing;gateway/delivery;gateway/web;gateway/wap;gateway/inbound")
# The SMPP server shares nothing with the web server: neither includes the
# other (what both need lives in core).
set(allow_smppserver "gateway/core/util;gateway/core;gateway/routing;gateway/delivery;gateway/inbound")
set(allow_admin    "gateway/core/util;gateway/core;gateway/routing;gateway/delivery;gateway/web;gateway/wap;gateway/inbound;gateway/admin")
set(allow_mmsc     "gateway/core/util;gateway/core;mmsc")
set(allow_platform "")

function(_room_of rel out)
  foreach(pair "gateway/core/util:util" "gateway/core:core" "gateway/routing:routing" "gateway/delivery:delivery"
               "gateway/web:web" "gateway/wap:wap" "gateway/inbound/smpp:smppserver" "gateway/inbound:inbound" "gateway/admin:admin"
               "mmsc:mmsc" "platform:platform")
    string(REPLACE ":" ";" kv ${pair})
    list(GET kv 0 prefix)
    list(GET kv 1 room)
    string(LENGTH "${prefix}/" plen)
    string(SUBSTRING "${rel}" 0 ${plen} head)
    if(head STREQUAL "${prefix}/")
      set(${out} ${room} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} none PARENT_SCOPE)
endfunction()

set(_layer_errors "")
file(GLOB_RECURSE _layer_files RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/gateway/*.h ${SOURCE_DIR}/gateway/*.cpp
     ${SOURCE_DIR}/mmsc/*.h ${SOURCE_DIR}/mmsc/*.cpp
     ${SOURCE_DIR}/platform/*.h ${SOURCE_DIR}/platform/*.cpp)
foreach(rel IN LISTS _layer_files)
  _room_of(${rel} room)
  if(room STREQUAL "none")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${rel} incs REGEX "^[ \t]*#[ \t]*include[ \t]+\"(gateway|mmsc)/")
  foreach(line IN LISTS incs)
    string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" target "${line}")
    set(ok FALSE)
    foreach(prefix IN LISTS allow_${room})
      string(LENGTH "${prefix}/" plen)
      string(SUBSTRING "${target}" 0 ${plen} head)
      if(head STREQUAL "${prefix}/")
        # util/ is its own room inside core/: core may include it, but
        # util may not include the rest of core.
        if(prefix STREQUAL "gateway/core" AND room STREQUAL "util")
          continue()
        endif()
        set(ok TRUE)
      endif()
    endforeach()
    if(room STREQUAL "util")
      string(SUBSTRING "${target}" 0 18 head)
      if(NOT head STREQUAL "gateway/core/util/")
        set(ok FALSE)
      endif()
    endif()
    if(NOT ok)
      string(APPEND _layer_errors "  ${rel}: #include \"${target}\" (the ${room} layer may include only from: ${allow_${room}})\n")
    endif()
  endforeach()
endforeach()

if(_layer_errors)
  message(FATAL_ERROR "Layer check failed: a module includes from a layer above or beside it.\n${_layer_errors}"
                      "See docs/ARCHITECTURE.md for what may include what.")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
