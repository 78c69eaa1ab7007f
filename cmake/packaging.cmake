# What an installed ssinv holds beyond the library and the command (man
# page, bash completion, systemd units, default configuration), and the
# Debian packages that CPack builds from the install: libssinv1 (the shared
# library), libssinv-dev (headers, .so link, ssinv.pc) and ssinv (the rest).
# scripts/package.sh builds them with SSINV_DEB=ON and the prefix /usr.

option(SSINV_DEB "Lay out the install as the Debian packages want it" OFF)
set(SSINV_DEB_MAINTAINER "ssinv developers <ssinv-dev@ssinv.invalid>" CACHE STRING
  "Maintainer field of the Debian packages")
set(SSINV_SYSTEMD_UNITDIR "lib/systemd/system" CACHE STRING
  "Where the systemd units are installed (relative: below the prefix)")

set(SSINV_PKG_SRC ${CMAKE_SOURCE_DIR}/packaging)
set(SSINV_PKG_OUT ${CMAKE_BINARY_DIR}/packaging)
set(SSINV_BIN ${CMAKE_INSTALL_FULL_BINDIR}/ssinv)
set(SSINV_CONF ${CMAKE_INSTALL_FULL_SYSCONFDIR}/ssinv/ssinv.xml)
configure_file(${SSINV_PKG_SRC}/ssinv.service.in ${SSINV_PKG_OUT}/ssinv.service @ONLY)
configure_file(${SSINV_PKG_SRC}/ssinv-push.service.in ${SSINV_PKG_OUT}/ssinv-push.service @ONLY)

# Debian wants manuals and changelogs compressed reproducibly (gzip -n).
function(ssinv_gzip src out)
  add_custom_command(OUTPUT ${out}
    COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" ${src} ${out}
    DEPENDS ${src} VERBATIM)
endfunction()

set(SSINV_MAN ${CMAKE_SOURCE_DIR}/tools/ssinv/ssinv.1)
if(SSINV_DEB)
  ssinv_gzip(${SSINV_MAN} ${SSINV_PKG_OUT}/ssinv.1.gz)
  set(SSINV_MAN ${SSINV_PKG_OUT}/ssinv.1.gz)
endif()
install(FILES ${SSINV_MAN} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
install(FILES tools/ssinv/ssinv.bash-completion RENAME ssinv
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT cli)
install(FILES ${SSINV_PKG_OUT}/ssinv.service ${SSINV_PKG_OUT}/ssinv-push.service packaging/ssinv.timer
  DESTINATION ${SSINV_SYSTEMD_UNITDIR} COMPONENT cli)
# Relative destinations follow `cmake --install --prefix`; the packages'
# configuration goes to /etc, not /usr/etc.
set(SSINV_CONF_DIR ${CMAKE_INSTALL_SYSCONFDIR}/ssinv)
if(SSINV_DEB)
  set(SSINV_CONF_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/ssinv)
endif()
install(FILES packaging/ssinv.xml DESTINATION ${SSINV_CONF_DIR} COMPONENT cli)

# Each Debian package carries its copyright and changelog.
set(SSINV_DEB_NAME_libs libssinv1)
set(SSINV_DEB_NAME_dev libssinv-dev)
set(SSINV_DEB_NAME_cli ssinv)
set(SSINV_DOC_OUT)
if(SSINV_DEB)
  configure_file(${SSINV_PKG_SRC}/copyright.in ${SSINV_PKG_OUT}/copyright @ONLY)
  configure_file(${SSINV_PKG_SRC}/changelog.in ${SSINV_PKG_OUT}/changelog @ONLY)
  ssinv_gzip(${SSINV_PKG_OUT}/changelog ${SSINV_PKG_OUT}/changelog.gz)
  foreach(comp libs dev cli)
    install(FILES ${SSINV_PKG_OUT}/copyright ${SSINV_PKG_OUT}/changelog.gz
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${SSINV_DEB_NAME_${comp}} COMPONENT ${comp})
  endforeach()
  list(APPEND SSINV_DOC_OUT ${SSINV_PKG_OUT}/changelog.gz)
  # The library is in a folder the loader searches.
  set_target_properties(ssinv_cli PROPERTIES INSTALL_RPATH "")
endif()
add_custom_target(ssinv_packaging_files ALL DEPENDS ${SSINV_MAN} ${SSINV_DOC_OUT})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ssinv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${SSINV_DEB_MAINTAINER})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/cpack)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL libs dev cli)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE ssinv)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The command's libssinv.so.1 is in the build tree; its dependency is the
# libssinv1 package of the same version, below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_LIBS_PACKAGE_NAME libssinv1)
set(CPACK_DEBIAN_LIBS_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# CPack 3.25 also writes ldconfig calls into the scripts; the trigger is
# what Debian asks for, and running ldconfig twice does no harm.
configure_file(${SSINV_PKG_SRC}/libssinv1.triggers ${SSINV_PKG_OUT}/libs/triggers COPYONLY)
set(CPACK_DEBIAN_LIBS_PACKAGE_CONTROL_EXTRA ${SSINV_PKG_OUT}/libs/triggers)
set(CPACK_COMPONENT_LIBS_DESCRIPTION "software-inventory scanner library
libssinv takes stock of a Linux machine for an inventory agent: it walks
directory trees on local disks (file list with owners, checksums,
signatures) and lists the installed dpkg or rpm packages, writing DMTF
MIF reports. This package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libssinv-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS libs)
set(CPACK_COMPONENT_DEV_DESCRIPTION "software-inventory scanner library (development files)
libssinv takes stock of a Linux machine for an inventory agent and writes
DMTF MIF reports. This package holds the C and C++ headers, the link to
the shared library and the pkg-config file.")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME ssinv)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION admin)
set(CPACK_COMPONENT_CLI_DEPENDS libs)
# Loaded when an image is read, so the shared-library scan does not see it.
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "libarchive13")
# "ssinv push" loads libpq when it runs: only the hosts that push need it.
set(CPACK_DEBIAN_CLI_PACKAGE_SUGGESTS libpq5)
file(CONFIGURE OUTPUT ${SSINV_PKG_OUT}/cli/conffiles CONTENT "${SSINV_CONF}\n")
set(CPACK_DEBIAN_CLI_PACKAGE_CONTROL_EXTRA ${SSINV_PKG_OUT}/cli/conffiles
  ${SSINV_PKG_SRC}/postinst ${SSINV_PKG_SRC}/prerm ${SSINV_PKG_SRC}/postrm)
set(CPACK_COMPONENT_CLI_DESCRIPTION "software-inventory scanner command and daily timer
ssinv takes stock of this machine from the command line: the file list of
chosen trees with owners and checksums, and the installed dpkg or rpm
packages, as DMTF MIF reports, which it also converts to CSV and JSON
Lines. A systemd timer (not enabled by default) runs the inventory of
/etc/ssinv/ssinv.xml daily into /var/lib/ssinv.")

include(CPack)
