# Installing like any Linux program: the launcher `kestrane` in bin, the
# programs in libexec/kestrane, their data in share/kestrane, the man pages,
# and a Debian package of it all (cpack -G DEB).
#
# Whatever registers itself for the program directory (kestrane_progdir,
# kestrane_progdir_file) is installed as well and written to progdir.list,
# the list the launcher links into the user's program folder: a new program
# or data file needs no line here.
include(GNUInstallDirs)

set(KESTRANE_VERSION 2.0A)
set(KESTRANE_LIBEXEC_DIR ${CMAKE_INSTALL_LIBEXECDIR}/kestrane)
set(KESTRANE_DATA_DIR ${CMAKE_INSTALL_DATADIR}/kestrane)

# The launcher finds the rest relative to itself, so an installed tree can
# be moved (DESTDIR, dpkg -x, another prefix).
file(RELATIVE_PATH libexec_from_bin ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBEXECDIR}/kestrane)
file(RELATIVE_PATH data_from_bin ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_DATADIR}/kestrane)

add_library(launchcore STATIC launcher/progfolder.cpp)
target_link_libraries(launchcore PUBLIC plat)
add_executable(kestrane launcher/main.cpp)
target_link_libraries(kestrane PRIVATE launchcore)
target_compile_definitions(kestrane PRIVATE KESTRANE_VERSION="${KESTRANE_VERSION}"
                                            LIBEXEC_FROM_BIN="${libexec_from_bin}"
                                            DATA_FROM_BIN="${data_from_bin}")
target_link_libraries(unit_tests PRIVATE launchcore)
install(TARGETS kestrane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

file(GLOB KESTRANE_MAN_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.1)
install(FILES ${KESTRANE_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Programs built on their own branches install themselves by registering;
# one that exists without registering still gets installed under its name.
set(KESTRANE_KNOWN_PROGRAMS scanexe>SCAN.EXE cleanexe>CLEAN.EXE validatecom>VALIDATE.COM
                            zelkdpf>ZELKDPF.EXE)

# Runs once the whole CMakeLists.txt has been read, so registrations made
# after this file was included are seen too.
function(kestrane_install_registered)
  get_property(programs GLOBAL PROPERTY KESTRANE_PROGDIR_PROGRAMS)
  get_property(files GLOBAL PROPERTY KESTRANE_PROGDIR_FILES)
  set(registered "")
  foreach(entry IN LISTS programs)
    string(REGEX REPLACE ">.*" "" target "${entry}")
    list(APPEND registered ${target})
  endforeach()
  foreach(entry IN LISTS KESTRANE_KNOWN_PROGRAMS)
    string(REGEX REPLACE ">.*" "" target "${entry}")
    if(TARGET ${target} AND NOT target IN_LIST registered)
      list(APPEND programs "${entry}")
    endif()
  endforeach()

  set(listing "# kind\tbase\tname: what the launcher puts into the program folder\n")
  foreach(entry IN LISTS programs)
    string(REGEX REPLACE ">.*" "" target "${entry}")
    string(REGEX REPLACE "^[^>]*>" "" name "${entry}")
    install(PROGRAMS $<TARGET_FILE:${target}> DESTINATION ${KESTRANE_LIBEXEC_DIR} RENAME ${name})
    # install(PROGRAMS) is not stripped by --strip or the package: do it here
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\"
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KESTRANE_LIBEXEC_DIR}/${name}\")
    endif()")
    string(APPEND listing "link\tlibexec\t${name}\n")
  endforeach()
  foreach(entry IN LISTS files)
    string(REGEX MATCH "^([^>]*)>([^>]*)>(.*)$" matched "${entry}")
    set(source "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    set(how "${CMAKE_MATCH_3}")
    get_filename_component(dir "${name}" DIRECTORY)
    get_filename_component(leaf "${name}" NAME)
    install(FILES ${source} DESTINATION ${KESTRANE_DATA_DIR}/${dir} RENAME ${leaf})
    # Files in a subfolder (the demo files) are the user's to scan, clean
    # and delete: copied once. Top-level data follows the installation.
    # A registration can say otherwise (LINK or COPY).
    if(how STREQUAL "COPY" OR (dir AND NOT how STREQUAL "LINK"))
      string(APPEND listing "copy\tdata\t${name}\n")
    else()
      string(APPEND listing "link\tdata\t${name}\n")
      # Programs find their data beside their own file, as in build/progdir:
      # a relative link in libexec keeps that true in an installed tree.
      file(RELATIVE_PATH up ${CMAKE_INSTALL_FULL_LIBEXECDIR}/kestrane/${dir}
           ${CMAKE_INSTALL_FULL_DATADIR}/kestrane/${name})
      install(CODE "set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KESTRANE_LIBEXEC_DIR}/${name}\")
        get_filename_component(linkdir \"\${link}\" DIRECTORY)
        file(MAKE_DIRECTORY \"\${linkdir}\")
        file(CREATE_LINK \"${up}\" \"\${link}\" SYMBOLIC)
        message(STATUS \"Linking: \${link}\")")
    endif()
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/progdir.list CONTENT "${listing}")
  install(FILES ${CMAKE_BINARY_DIR}/progdir.list DESTINATION ${KESTRANE_DATA_DIR})

  # Folders (the database, the demo files) are filled by the build: their
  # files are listed when installed, the list written whole each time.
  get_property(folders GLOBAL PROPERTY KESTRANE_PROGDIR_FOLDERS)
  set(listed "set(listing \"\")\n")
  foreach(entry IN LISTS folders)
    string(REGEX MATCH "^([^>]*)>([^>]*)>(.*)$" matched "${entry}")
    set(source "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    set(kind copy)
    if(CMAKE_MATCH_3 STREQUAL "LINK")
      set(kind link)
      # beside the programs too, as in build/progdir
      file(RELATIVE_PATH up ${CMAKE_INSTALL_FULL_LIBEXECDIR}/kestrane
           ${CMAKE_INSTALL_FULL_DATADIR}/kestrane/${name})
      install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KESTRANE_LIBEXEC_DIR}\")
        file(CREATE_LINK \"${up}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KESTRANE_LIBEXEC_DIR}/${name}\" SYMBOLIC)")
    endif()
    install(DIRECTORY ${source}/ DESTINATION ${KESTRANE_DATA_DIR}/${name})
    string(APPEND listed "file(GLOB_RECURSE files RELATIVE \"${source}\" \"${source}/*\")
      list(SORT files)
      foreach(f IN LISTS files)
        string(APPEND listing \"${kind}\\tdata\\t${name}/\${f}\\n\")
      endforeach()\n")
  endforeach()
  install(CODE "${listed}
    file(READ \"${CMAKE_BINARY_DIR}/progdir.list\" base)
    file(WRITE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KESTRANE_DATA_DIR}/progdir.list\"
         \"\${base}\${listing}\")")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kestrane_install_registered)

# The Debian package: its dependencies are found from the libraries the
# installed programs link (dpkg-shlibdeps).
set(CPACK_PACKAGE_NAME kestrane)
set(CPACK_PACKAGE_VERSION ${KESTRANE_VERSION})
set(CPACK_PACKAGE_VENDOR "THE VIRUS KESTRANE")
set(CPACK_PACKAGE_CONTACT "Kestrane maintainers <maintainers@kestrane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "text-mode menu shell for command-line virus scanners")
set(CPACK_PACKAGE_DESCRIPTION
    "THE VIRUS KESTRANE runs an 80 x 25 menu shell (ZELK20) in the terminal that
drives its own virus scanners SCAN.EXE, CLEAN.EXE and VALIDATE.COM, built on
libclamav: pick files, folders, drives and switches from screens, read the
reports, quarantine and restore. Start it with kestrane.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "clamav-freshclam, clamav-daemon")
include(CPack)

# quick checks of the installed tree and of the package (ctest -L install)
add_test(NAME install COMMAND ${CMAKE_SOURCE_DIR}/tests/install/install_test.sh ${CMAKE_BINARY_DIR})
add_test(NAME deb_package COMMAND ${CMAKE_SOURCE_DIR}/tests/install/deb_test.sh ${CMAKE_BINARY_DIR})
add_test(NAME install_user_flow
         COMMAND ${CMAKE_SOURCE_DIR}/tests/install/user_flow_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(install deb_package install_user_flow PROPERTIES LABELS install TIMEOUT 180)
set_tests_properties(install_user_flow PROPERTIES SKIP_RETURN_CODE 77)
foreach(page IN LISTS KESTRANE_MAN_PAGES)
  get_filename_component(name ${page} NAME)
  add_test(NAME man_${name} COMMAND ${CMAKE_SOURCE_DIR}/tests/install/man_test.sh ${page})
  set_tests_properties(man_${name} PROPERTIES LABELS install TIMEOUT 60)
endforeach()
