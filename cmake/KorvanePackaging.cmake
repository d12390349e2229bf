# Debian packages through CPack, one per install component (see KorvaneInstall.cmake):
#   korvane            the window; needs the ODBC driver manager and FreeTDS's driver
#   korvane-devserver  the TDS stand-in for SQL Server; nothing of the GUI
# `scripts/package` configures a release tree and runs `cpack -G DEB` in it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VENDOR "The Korvane developers")
set(CPACK_PACKAGE_CONTACT "Korvane developers <korvane@example.org>")
# The program's own version, 1.0.0.0, is the package version (a native package: no revision).
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description below starts with its own synopsis line; an empty summary keeps
# CPack from putting the project's description in front of both.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL korvane devserver)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_SOURCE korvane)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies come from dpkg-shlibdeps, for each package its own.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Maintainer scripts must be 0755 and owned by root.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

set(CPACK_DEBIAN_KORVANE_PACKAGE_NAME korvane)
set(CPACK_DEBIAN_KORVANE_PACKAGE_SECTION database)
# The driver manager and FreeTDS's driver are what the window talks through; odbcinst is the
# tool the post-install step registers the driver with. libodbc2 is named because the window
# opens the driver manager itself at its first connect (shlibdeps cannot see a dlopen).
set(CPACK_DEBIAN_KORVANE_PACKAGE_DEPENDS "unixodbc, odbcinst, tdsodbc, libodbc2")
set(CPACK_DEBIAN_KORVANE_PACKAGE_SUGGESTS "korvane-devserver")
set(CPACK_DEBIAN_KORVANE_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/debian/postinst ${PROJECT_SOURCE_DIR}/debian/postrm)
set(CPACK_DEBIAN_KORVANE_DESCRIPTION
"attach and detach Microsoft SQL Server databases
Korvane is a small desktop tool for Microsoft SQL Server. It connects to a
server (with a SQL login or Kerberos), lists every database with the path of
its primary data file, attaches a database from its data file (with its log
file when present), detaches the selected one and re-attaches a working
database from one of two presets. It keeps an icon in the notification area
and hides there when minimised.
.
It talks to the server through unixODBC and FreeTDS's ODBC driver.")

set(CPACK_DEBIAN_DEVSERVER_PACKAGE_NAME korvane-devserver)
set(CPACK_DEBIAN_DEVSERVER_PACKAGE_SECTION database)
set(CPACK_DEBIAN_DEVSERVER_DESCRIPTION
"small TDS server standing in for Microsoft SQL Server
korvane-devserver speaks the TDS protocol over TCP and implements the part of
SQL Server that Korvane uses: SQL and Kerberos logins, TLS, the database
catalog with attach and detach, and the SQL Server Browser answer for a named
instance. It is meant for development, demonstrations and tests, not for
keeping data.")

include(CPack)
