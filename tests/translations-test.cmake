# Every text of the sources has its translation: lupdate over the sources
# into a copy of the .ts finds nothing new and leaves nothing unfinished.
# -DLUPDATE=... -DTS=... -DWORK=... -DSOURCES="a;b;..." [-DOPTIONS=-pluralonly]
file(MAKE_DIRECTORY "${WORK}")
get_filename_component(name "${TS}" NAME)
set(copy "${WORK}/${name}")
configure_file("${TS}" "${copy}" COPYONLY)
execute_process(COMMAND "${LUPDATE}" ${SOURCES} -ts "${copy}" -no-obsolete -locations none ${OPTIONS}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "lupdate failed: ${out}${err}")
endif()
# With -pluralonly lupdate counts every text as new before it strips the
# others: there, the file must come out as it went in.
file(READ "${TS}" before)
file(READ "${copy}" after)
if((OPTIONS MATCHES "-pluralonly" AND NOT before STREQUAL after) OR (NOT OPTIONS MATCHES "-pluralonly" AND NOT out MATCHES "\\(0 new and"))
    message(FATAL_ERROR "texts without their translation in ${name}: ${out}\nrun: cmake --build <build> --target update_translations, then translate them")
endif()
file(READ "${copy}" ts)
if(ts MATCHES "type=\"unfinished\"")
    string(REGEX MATCHALL "<source>[^<]*</source>\n *<translation type=\"unfinished\"" left "${ts}")
    message(FATAL_ERROR "unfinished in ${name}: ${left}")
endif()
message(STATUS "${out}")
