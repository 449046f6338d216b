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
# Installed folders are readable and searchable by every user, whatever the
# installer's umask: the checker of every user reads the helpers and the
# shipped packs. CMake makes the folders it creates with
# CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS, but through mkdir, which the
# umask still narrows; so the first install rule (tarnu_install_folders)
# makes the folders of the layout itself and sets their modes: 0755 for the
# product's own folders (from a "tarnu" folder down) always, and for the
# folders above them (the prefix, bin, share ...) only when it makes them,
# leaving an existing /usr/local/bin as it is.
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

# The folders of the layout, parents first, each "own" or "shared", for the
# install rule below.
function(tarnu_install_folders)
  set(entries "")
  foreach(leaf IN ITEMS "${TARNU_INSTALL_BINDIR}" "${TARNU_INSTALL_LIBEXECDIR}/tarnu"
                        "${TARNU_INSTALL_DATADIR}/tarnu/Packs" "${TARNU_INSTALL_DOCDIR}/known-bad")
    set(path "")
    set(kind shared)
    string(REPLACE "/" ";" parts "${leaf}")
    foreach(part IN LISTS parts)
      if(path STREQUAL "")
        set(path "${part}")
      else()
        set(path "${path}/${part}")
      endif()
      if(part STREQUAL "tarnu")
        set(kind own)
      endif()
      list(APPEND entries "${kind}:${path}")
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES entries)
  install(CODE "
    set(tarnu_prefix \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    foreach(entry IN ITEMS \"shared:\" ${entries})
      string(REGEX REPLACE \"^([a-z]+):(.*)$\" \"\\\\1\" kind \"\${entry}\")
      string(REGEX REPLACE \"^([a-z]+):(.*)$\" \"\\\\2\" rel \"\${entry}\")
      set(folder \"\${tarnu_prefix}/\${rel}\")
      if(NOT IS_DIRECTORY \"\${folder}\")
        file(MAKE_DIRECTORY \"\${folder}\")
      elseif(NOT kind STREQUAL \"own\")
        continue()
      endif()
      file(CHMOD \"\${folder}\" DIRECTORY_PERMISSIONS
           OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endforeach()
  ")
endfunction()
