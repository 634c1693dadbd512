# What `cmake --install` puts in place, and the Debian package made of it:
# the programs, their manual pages (gzip -9n, as Debian's policy asks), the
# nightly report with its systemd units, bash completions and the copyright
# file.
include(GNUInstallDirs)

find_program(GZIP_PROGRAM gzip REQUIRED)

# The pages are written by hand; only the version on their .TH line comes
# from the project, filled in at build time.
# geotally_man_page(PAGE LIST): the rule that makes PAGE's gzipped copy,
# which is appended to the variable LIST.
function(geotally_man_page page list)
  get_filename_component(name ${page} NAME)
  set(built ${CMAKE_BINARY_DIR}/man/${name})
  add_custom_command(
    OUTPUT ${built}.gz
    COMMAND ${CMAKE_COMMAND} -DINPUT=${page} -DOUTPUT=${built} -DVERSION=${PROJECT_VERSION}
            -P ${CMAKE_SOURCE_DIR}/cmake/configure_man_page.cmake
    COMMAND ${GZIP_PROGRAM} -9nkf ${built}
    DEPENDS ${page} ${CMAKE_SOURCE_DIR}/cmake/configure_man_page.cmake
    COMMENT "Manual page ${name}"
    VERBATIM)
  set(${list} ${${list}} ${built}.gz PARENT_SCOPE)
endfunction()

file(GLOB man_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.1)
set(compressed_man_pages)
set(documented_programs)
foreach(page ${man_pages})
  get_filename_component(program ${page} NAME_WE)
  geotally_man_page(${page} compressed_man_pages)
  list(APPEND documented_programs ${program})
endforeach()
# Pages of file formats (section 5) document no program.
file(GLOB format_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.5)
set(compressed_format_pages)
foreach(page ${format_pages})
  geotally_man_page(${page} compressed_format_pages)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${compressed_man_pages} ${compressed_format_pages})
install(FILES ${compressed_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${compressed_format_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)

# Every program with a manual page is for users and is installed; the
# helpers built for tests and benchmarks (generate-logs) have none. A program
# that is a script rather than a target names its file in the global property
# GEOTALLY_SCRIPT_<program>. Deferred to the end of the top directory so that
# a program defined anywhere in it, before or after this file is included, is
# found.
function(geotally_install_programs)
  set(targets)
  foreach(program ${ARGN})
    get_property(script GLOBAL PROPERTY GEOTALLY_SCRIPT_${program})
    if(script)
      install(PROGRAMS ${script} DESTINATION ${CMAKE_INSTALL_BINDIR})
    elseif(TARGET ${program})
      list(APPEND targets ${program})
    else()
      message(FATAL_ERROR "man/${program}.1 documents a program that is not built: ${program}")
    endif()
  endforeach()
  install(TARGETS ${targets} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR}
  CALL geotally_install_programs ${documented_programs})

# The nightly report, an administrator's command (its page is in section
# 8), and the systemd timer and service that run it; the timer is left for
# the administrator to enable once the settings suit the machine.
geotally_man_page(${CMAKE_SOURCE_DIR}/man/geotally-report.8 compressed_admin_pages)
add_custom_target(admin_man_pages ALL DEPENDS ${compressed_admin_pages})
install(FILES ${compressed_admin_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/scripts/nightly-report.sh
  DESTINATION ${CMAKE_INSTALL_SBINDIR} RENAME geotally-report)
set(GEOTALLY_SYSTEMD_UNIT_DIR lib/systemd/system
  CACHE STRING "Where the systemd units go, relative to the prefix or absolute")
install(FILES ${CMAKE_SOURCE_DIR}/packaging/geotally-report.service
  ${CMAKE_SOURCE_DIR}/packaging/geotally-report.timer DESTINATION ${GEOTALLY_SYSTEMD_UNIT_DIR})

# Completions are named after the command they complete, which is how
# bash-completion finds them on demand.
file(GLOB completions CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/completions/*)
install(FILES ${completions} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The package's history, in Debian's changelog format: its top entry names
# the version of the release (the package test holds the two together).
set(changelog ${CMAKE_BINARY_DIR}/packaging/changelog)
add_custom_command(
  OUTPUT ${changelog}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/packaging/changelog ${changelog}
  COMMAND ${GZIP_PROGRAM} -9nf ${changelog}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${changelog}.gz)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${changelog}.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# `cmake --build BUILD --target package` makes geotally_VERSION_ARCH.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME geotally)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "per-country traffic figures from web-server access logs")
set(CPACK_PACKAGE_DESCRIPTION [[
geotally reads web-server access logs in the combined layout, plain or
gzip-compressed, resolves each client address to a country through an
IP2Location BIN database, and prints per country the bytes sent, the
number of requests and the number of distinct client addresses as one
JSON object. It is a batch tool for cron jobs: one run, one report.

make-geodb builds a country database in that format from lists of
address ranges, geotally-html turns a report into a self-contained web page
with a world map and a table of the countries, and geotally-dask runs
geotally where the logs are, on the workers of a Dask cluster, and prints one
report over all of them.]])
set(GEOTALLY_MAINTAINER "geotally developers <maintainers@geotally.invalid>"
  CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${GEOTALLY_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The runtime dependencies are worked out from the programs' shared
# libraries by dpkg-shlibdeps (package dpkg-dev), never written by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The completions in /usr/share/bash-completion are loaded by that package.
# geotally-dask is a Python program; only it needs Dask, so Dask is
# recommended rather than required.
set(CPACK_DEBIAN_PACKAGE_DEPENDS python3)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion, python3-distributed")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
