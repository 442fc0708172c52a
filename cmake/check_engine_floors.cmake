# Run by CTest (engine_floor_tests): each engine area, with exactly the include roots it gets from
# the areas it links, finds its own headers and those of the floors below it, and does not find a
# header of an area above it or beside it. It fails if the areas shared one include root again.
#
#   cmake -DCXX=<compiler> -DWORK=<scratch folder> -DINC_<area>=<dir>|<dir>... -P check_engine_floors.cmake

# area | a header it links | a header of an area it does not link
set(cases
  "base|base/qmlog.h|net/wire.h"
  "dsp|dsp/peak_meter.h|storage/recording_writer.h"
  "graph|base/qmlog.h|core/daw_engine.h"
  "graph|graph/call_bridge.h|link/v2_link.h"
  "link|base/qmlog.h|graph/call_bridge.h"
  "storage|dsp/master_voice_params.h|graph/audio_graph.h"
  "midi|midi/smf_song.h|stt/stt_host.h"
  "midi|ambient/ambient_track.h|core/daw_engine.h"
  "ambient|storage/export_writers.h|stt/stt_host.h"
  "ambient|ambient/engine.h|core/daw_engine.h"
  "instruments|midi/track_schedule.h|core/daw_engine.h"
  "instruments|graph/audio_node.h|stt/stt_host.h"
  "net|base/inbound_frame.h|core/daw_engine.h"
  "stt|graph/cubic_resampler.h|core/daw_engine.h"
  "stt|base/qmlog.h|http/http_api.h"
  "core|stt/stt_host.h|commands/control_session.h"
  "core|graph/audio_graph.h|commands/control_session.h"
  "core|storage/recording_writer.h|net/wire.h"
  "commands|net/wire.h|host/engine_host.h"
  "http|net/channel_server.h|core/daw_engine.h")

file(MAKE_DIRECTORY ${WORK})
set(failures 0)

# Preprocesses one file that includes <header> with the area's include roots; sets found/out.
function(probe area header)
  string(REPLACE "|" ";" dirs "${INC_${area}}")
  set(flags)
  foreach(dir ${dirs})
    list(APPEND flags "-I${dir}")
  endforeach()
  string(MAKE_C_IDENTIFIER "${area}_${header}" name)
  file(WRITE ${WORK}/${name}.cpp "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX} -std=c++20 -E ${flags} ${WORK}/${name}.cpp -o ${WORK}/${name}.i
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0)
    set(found TRUE PARENT_SCOPE)
  else()
    set(found FALSE PARENT_SCOPE)
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

foreach(case ${cases})
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 area)
  list(GET fields 1 seen)
  list(GET fields 2 hidden)
  if(NOT DEFINED INC_${area} OR INC_${area} STREQUAL "")
    message(SEND_ERROR "${area}: no include roots given")
    math(EXPR failures "${failures} + 1")
    continue()
  endif()
  probe(${area} ${seen})
  if(NOT found)
    message(SEND_ERROR "${area} cannot include ${seen}, which it links:\n${out}")
    math(EXPR failures "${failures} + 1")
  endif()
  probe(${area} ${hidden})
  if(found)
    message(SEND_ERROR "${area} can include ${hidden}, an area it does not link")
    math(EXPR failures "${failures} + 1")
  elseif(NOT out MATCHES "${hidden}: No such file")
    message(SEND_ERROR "${area} including ${hidden} failed for another reason:\n${out}")
    math(EXPR failures "${failures} + 1")
  else()
    message(STATUS "${area}: ${seen} found, ${hidden} not found")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} floor check(s) failed")
endif()
