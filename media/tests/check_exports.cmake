# Fails when libquillmere_media.so defines a dynamic symbol other than a qm_ export.
execute_process(COMMAND nm -D --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(count 0)
foreach(line ${lines})
  if(line MATCHES " ([A-Za-z]) (.+)$")
    set(name ${CMAKE_MATCH_2})
    if(NOT name MATCHES "^qm_(media|room_timeshift|room_archive)_")
      message(SEND_ERROR "unexpected export: ${name}")
    endif()
    math(EXPR count "${count} + 1")
  endif()
endforeach()
# The room archive's interface, name by name.
foreach(name qm_media_register_decoded_room_reader qm_room_archive_create qm_room_archive_start
             qm_room_archive_stop qm_room_archive_destroy qm_room_archive_snapshot
             qm_room_archive_get_error qm_room_archive_get_overruns qm_room_archive_list_json
             qm_room_archive_export_range qm_room_archive_delete qm_room_archive_cleanup)
  if(NOT symbols MATCHES " T ${name}\n")
    message(SEND_ERROR "missing export: ${name}")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "no exports found in ${LIBRARY}")
endif()
message(STATUS "${count} exports")
