# Layer check: a module includes only from the layers below it.
#
# Run at configure time (include) and before every build (cmake -P with
# -DSOURCE_DIR=... -DSTAMP=...). A wrong-way include stops the build with a
# message naming the file, the line and the rule.
if(NOT SOURCE_DIR)
  set(SOURCE_DIR ${CMAKE_SOURCE_DIR})
endif()

# Room -> the rooms it may include from (besides itself and platform/).
# The tree, lowest first: platform/ < core/ (util/ below the rest) <
# gateway/ | mmsc/ (side by side, neither including the other) < tools/.
set(allow_util     "core/util")
set(allow_core     "core")
set(allow_platform "")
# The gateway's rooms over the shared core. Its settings record
# (gateway/settings) sits between core and routing.
set(allow_settings "core;gateway/settings")
set(allow_routing  "core;gateway/settings;gateway/routing")
set(allow_delivery "core;gateway/settings;gateway/routing;gateway/delivery")
set(allow_web      "core;gateway/settings;gateway/routing;gateway/wap;gateway/web")
set(allow_wap      "core;gateway/settings;gateway/routing;gateway/wap")
set(allow_inbound  "core;gateway/settings;gateway/routing;gateway/delivery;gateway/web;gateway/wap;gateway/inbound")
# The SMPP server shares nothing with the web server: neither includes the
# other (what both need lives in core).
set(allow_smppserver "core;gateway/settings;gateway/routing;gateway/delivery;gateway/inbound")
set(allow_admin    "core;gateway/settings;gateway/routing;gateway/delivery;gateway/web;gateway/wap;gateway/inbound;gateway/admin")
# The gateway's main (and any folder without a row of its own) sits on all
# of the gateway's rooms, never on mmsc's.
set(allow_gateway_other "core;gateway")

# mmsc's rooms, lowest first, over the shared core (never a gateway room):
# each may include the rooms before it. web, mail and vasp stand side by
# side and never include each other; main sits on all of them.
set(_mmsc_rooms core accounting routing store adapt delivery)
set(_mmsc_below "core")
foreach(_r IN LISTS _mmsc_rooms)
  list(APPEND _mmsc_below "mmsc/${_r}")
  set(allow_mmsc_${_r} "${_mmsc_below}")
endforeach()
foreach(_r web mail vasp)
  set(allow_mmsc_${_r} "${_mmsc_below};mmsc/${_r}")
endforeach()
set(allow_mmsc_main "${_mmsc_below};mmsc/web;mmsc/mail;mmsc/vasp;mmsc/main")
# A folder of mmsc that is not a room yet gets no more than the shared core
# until it has its row here.
set(allow_mmsc_other "core")
# The operator commands and benchmarks may include everything.
set(allow_tools "core;gateway;mmsc;tools")

# Folder prefix -> room; the first match wins, so a subfolder with rules of
# its own comes before its parent.
set(_room_prefixes
    "core/util:util" "core:core" "gateway/settings:settings" "gateway/routing:routing"
    "gateway/delivery:delivery" "gateway/web:web" "gateway/wap:wap" "gateway/inbound/smpp:smppserver"
    "gateway/inbound:inbound" "gateway/admin:admin" "gateway:gateway_other" "platform:platform")
foreach(_r IN LISTS _mmsc_rooms ITEMS web mail vasp main)
  list(APPEND _room_prefixes "mmsc/${_r}:mmsc_${_r}")
endforeach()
list(APPEND _room_prefixes "mmsc:mmsc_other" "tools:tools")

function(_room_of rel out)
  foreach(pair IN LISTS _room_prefixes)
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

# The folders checked; cmake/layers.cmake watches the same ones.
set(layer_source_globs "")
foreach(_top core gateway mmsc platform tools)
  list(APPEND layer_source_globs ${SOURCE_DIR}/${_top}/*.h ${SOURCE_DIR}/${_top}/*.cpp)
endforeach()

set(_layer_errors "")
file(GLOB_RECURSE _layer_files RELATIVE ${SOURCE_DIR} ${layer_source_globs})
foreach(rel IN LISTS _layer_files)
  _room_of(${rel} room)
  if(room STREQUAL "none")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${rel} incs REGEX "^[ \t]*#[ \t]*include[ \t]+\"(core|gateway|mmsc|tools)/")
  foreach(line IN LISTS incs)
    string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" target "${line}")
    set(ok FALSE)
    foreach(prefix IN LISTS allow_${room})
      string(LENGTH "${prefix}/" plen)
      string(SUBSTRING "${target}" 0 ${plen} head)
      if(head STREQUAL "${prefix}/")
        set(ok TRUE)
      endif()
    endforeach()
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
