# The one layout of the build tree and of an installed tree.
#
# The install places programs, helpers and packs under the GNU install
# folders an installer may set (CMAKE_INSTALL_BINDIR, CMAKE_INSTALL_LIBEXECDIR,
# CMAKE_INSTALL_DATADIR, as packaging tools do); the build tree lays them out
# the same way below the build folder, and the programs are compiled with
# the same three folders (core/base/install_layout.h), so that each finds
# its helpers and packs from its own place in either tree.
#
#   TARNU_INSTALL_BINDIR, TARNU_INSTALL_LIBEXECDIR, TARNU_INSTALL_DATADIR
#     The three folders relative to the prefix (a value given as an
#     absolute path must lie under CMAKE_INSTALL_PREFIX).
#   TARNU_INSTALL_DOCDIR
#     CMAKE_INSTALL_DOCDIR the same way: the licence of the shipped data.
#   TARNU_BIN_DIR, TARNU_LIBEXEC_DIR, TARNU_SHARE_DIR
#     Their places in the build tree: programs, libexec/tarnu, share/tarnu.
#
# Installed folders are made readable and searchable by every user, whatever
# the installer's umask: the checker of every user reads the helpers and the
# shipped packs.
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

function(tarnu_relative_install_dir out variable)
  set(value "${${variable}}")
  if(IS_ABSOLUTE "${value}")
    cmake_path(IS_PREFIX CMAKE_INSTALL_PREFIX "${value}" NORMALIZE inside)
    if(NOT inside)
      message(FATAL_ERROR "${variable} (${value}) must lie under CMAKE_INSTALL_PREFIX (${CMAKE_INSTALL_PREFIX}): "
                          "the programs find their helpers and packs relative to their own folder")
    endif()
    file(RELATIVE_PATH value "${CMAKE_INSTALL_PREFIX}" "${value}")
  endif()
  cmake_path(NORMAL_PATH value)
  string(REGEX REPLACE "/+$" "" value "${value}")
  if(value STREQUAL "" OR value STREQUAL "." OR value MATCHES "^\\.\\.(/|$)")
    message(FATAL_ERROR "${variable} (${${variable}}) must name a folder below the prefix")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

tarnu_relative_install_dir(TARNU_INSTALL_BINDIR CMAKE_INSTALL_BINDIR)
tarnu_relative_install_dir(TARNU_INSTALL_LIBEXECDIR CMAKE_INSTALL_LIBEXECDIR)
tarnu_relative_install_dir(TARNU_INSTALL_DATADIR CMAKE_INSTALL_DATADIR)
tarnu_relative_install_dir(TARNU_INSTALL_DOCDIR CMAKE_INSTALL_DOCDIR)

set(TARNU_BIN_DIR ${CMAKE_BINARY_DIR}/${TARNU_INSTALL_BINDIR})
set(TARNU_LIBEXEC_DIR ${CMAKE_BINARY_DIR}/${TARNU_INSTALL_LIBEXECDIR}/tarnu)
set(TARNU_SHARE_DIR ${CMAKE_BINARY_DIR}/${TARNU_INSTALL_DATADIR}/tarnu)
