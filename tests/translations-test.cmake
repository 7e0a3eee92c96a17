# Every text of the sources has its Korean: lupdate over the sources into a
# copy of the .ts finds nothing new and leaves nothing unfinished.
# -DLUPDATE=... -DTS=... -DWORK=... -DSOURCES="a;b;..."
file(MAKE_DIRECTORY "${WORK}")
get_filename_component(name "${TS}" NAME)
set(copy "${WORK}/${name}")
configure_file("${TS}" "${copy}" COPYONLY)
execute_process(COMMAND "${LUPDATE}" ${SOURCES} -ts "${copy}" -no-obsolete -locations none
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "lupdate failed: ${out}${err}")
endif()
if(NOT out MATCHES "\\(0 new and")
    message(FATAL_ERROR "texts without their Korean in ${name}: ${out}\nrun: cmake --build <build> --target update_translations, then translate them")
endif()
file(READ "${copy}" ts)
if(ts MATCHES "type=\"unfinished\"")
    string(REGEX MATCHALL "<source>[^<]*</source>\n *<translation type=\"unfinished\"" left "${ts}")
    message(FATAL_ERROR "unfinished in ${name}: ${left}")
endif()
message(STATUS "${out}")
