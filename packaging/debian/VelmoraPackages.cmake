# Debian packages built by CPack from the install() rules (cpack -G DEB in the build tree):
#   velmora            the desktop program, velmora-cli, velmora-tool and the file-manager
#                      integration (install component "desktop", and rules without one);
#   velmora-keyserver  the key server with its systemd unit, its default configuration in
#                      /etc/velmora-keyserver and the maintainer scripts for its user
#                      (install component "server").
# Library dependencies come from dpkg-shlibdeps; each package carries a copyright file and
# a changelog; manual pages are compressed in the packages.
set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)

install(FILES ${packaging_dir}/server/velmora-keyserver.service DESTINATION /lib/systemd/system COMPONENT server)
install(FILES ${packaging_dir}/server/keyserver.ini DESTINATION /etc/velmora-keyserver COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/keyserver/README.md ${packaging_dir}/server/haproxy.cfg
        DESTINATION share/doc/velmora-keyserver COMPONENT server)

# Debian wants the changelog compressed and reproducible (gzip -n).
foreach(package velmora velmora-keyserver)
  set(doc_dir ${PROJECT_BINARY_DIR}/packaging/${package})
  file(MAKE_DIRECTORY ${doc_dir})
  file(READ ${packaging_dir}/debian/changelog changelog)
  string(REPLACE "@VERSION@" "${PROJECT_VERSION}" changelog "${changelog}")
  string(REPLACE "velmora (" "${package} (" changelog "${changelog}")
  file(WRITE ${doc_dir}/changelog "${changelog}")
  execute_process(COMMAND gzip -9nf ${doc_dir}/changelog RESULT_VARIABLE gzip_result)
  if(NOT gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip failed on the package changelog")
  endif()
  if(package STREQUAL "velmora")
    set(component desktop)
  else()
    set(component server)
  endif()
  install(FILES ${packaging_dir}/debian/copyright ${doc_dir}/changelog.gz
          DESTINATION share/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR "Velmora developers")
set(CPACK_PACKAGE_CONTACT "Velmora developers <packages@velmora.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENTS_ALL desktop Unspecified server)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://velmora.example/)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_OUTPUT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackConfig.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${packaging_dir}/debian/CompressManualPages.cmake)

set(CPACK_COMPONENT_DESKTOP_GROUP velmora)
set(CPACK_COMPONENT_UNSPECIFIED_GROUP velmora)
set(CPACK_COMPONENT_SERVER_GROUP keyserver)

set(CPACK_DEBIAN_VELMORA_PACKAGE_NAME velmora)
set(CPACK_DEBIAN_VELMORA_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_VELMORA_PACKAGE_DEPENDS "shared-mime-info, desktop-file-utils")
set(CPACK_DEBIAN_VELMORA_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_VELMORA_DESCRIPTION "file encryption with access shared by e-mail address
Velmora encrypts files on the user's disk and lets the owner give other people, named
by e-mail address, the right to decrypt them through a key server. This package holds
the tray program, the command line (velmora-cli, velmora-tool) and the context menus
of Nautilus, Dolphin, Nemo and Thunar.")

set(CPACK_DEBIAN_KEYSERVER_PACKAGE_NAME velmora-keyserver)
set(CPACK_DEBIAN_KEYSERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_KEYSERVER_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_KEYSERVER_PACKAGE_SUGGESTS "postgresql, haproxy")
set(CPACK_DEBIAN_KEYSERVER_PACKAGE_CONTROL_EXTRA
    ${packaging_dir}/server/postinst ${packaging_dir}/server/prerm ${packaging_dir}/server/postrm
    ${packaging_dir}/server/conffiles)
set(CPACK_DEBIAN_KEYSERVER_DESCRIPTION "key server of Velmora file encryption
The HTTPS key server Velmora clients use: accounts and public keys, the grants of
files and proxy re-encryption for their recipients, the web portal and the download
host. Runs as a systemd service under its own user, on SQLite or PostgreSQL.")

include(CPack)
