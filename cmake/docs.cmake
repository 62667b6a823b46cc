# The documents of the program folder, written for it at build time: the
# manual ZELK.DOC and README.1ST from docs/progdir, SCAN.DOC and CLEAN.DOC
# rendered from the scanners' man pages (one source for both), and the batch
# files PRINTDOC.BAT and RESTORE.BAT. They go into build/progdir, are
# installed with the data and linked into the user's program folder.
find_program(GROFF groff REQUIRED)
set(DOCS_OUT ${CMAKE_BINARY_DIR}/docs)
file(MAKE_DIRECTORY ${DOCS_OUT})
set(docs_made "")
function(kestrane_dosdoc mode source name)
  add_custom_command(OUTPUT ${DOCS_OUT}/${name}
    COMMAND ${CMAKE_COMMAND} -DMODE=${mode} -DIN=${source} -DOUT=${DOCS_OUT}/${name}
            -DGROFF=${GROFF} -P ${CMAKE_SOURCE_DIR}/cmake/dosdoc.cmake
    DEPENDS ${source} ${CMAKE_SOURCE_DIR}/cmake/dosdoc.cmake VERBATIM)
  set(docs_made ${docs_made} ${DOCS_OUT}/${name} PARENT_SCOPE)
  kestrane_progdir_file(${DOCS_OUT}/${name} ${name})
endfunction()
kestrane_dosdoc(text ${CMAKE_SOURCE_DIR}/docs/progdir/ZELK.DOC ZELK.DOC)
kestrane_dosdoc(text ${CMAKE_SOURCE_DIR}/docs/progdir/README.1ST README.1ST)
kestrane_dosdoc(man ${CMAKE_SOURCE_DIR}/man/kestrane-scan.1 SCAN.DOC)
kestrane_dosdoc(man ${CMAKE_SOURCE_DIR}/man/kestrane-clean.1 CLEAN.DOC)
add_custom_target(dosdocs DEPENDS ${docs_made})
add_dependencies(progdir dosdocs)
# The batch files are shell scripts for the command interpreter stand-in.
kestrane_progdir_file(${CMAKE_SOURCE_DIR}/docs/progdir/PRINTDOC.BAT PRINTDOC.BAT)
kestrane_progdir_file(${CMAKE_SOURCE_DIR}/docs/progdir/RESTORE.BAT RESTORE.BAT)
target_compile_definitions(unit_tests PRIVATE DOCS_PROGDIR="${PROGDIR}")
