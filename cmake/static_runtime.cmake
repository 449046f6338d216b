# Static linking of the run-time libraries, for programs that start often.
#
# tarnu-check runs once for every paste; loading and relocating shared
# libraries cost it more than all its own work. A program marked with
# tarnu_static_runtime() links ICU, OpenSSL's libcrypto, libstdc++ and libgcc
# from their static archives (Debian ships them with the -dev packages), so
# only the C library is loaded at start. Every other target (libraries, tests,
# tools) links them shared, as before. A library without a static archive on
# this machine is linked shared everywhere.
#
#   tarnu_find_runtime_libraries()
#     Finds ICU (uc, i18n, data), OpenSSL 3, PCRE2's 16-bit library, libyaml
#     and SQLite 3 and defines ICU::uc, ICU::i18n, ICU::data,
#     OpenSSL::Crypto, PCRE2::16, YAML::yaml and SQLite::SQLite3. Each picks
#     its archive or its shared library by the TARNU_STATIC_RUNTIME property
#     of the program being linked. Call it in place of find_package(ICU) and
#     find_package(OpenSSL), and link these targets in place of pkg-config's.
#     libyaml and SQLite come into the checker with the repository readers and
#     the pack tables; a paste uses neither, so neither may cost it a load.
#
#   tarnu_static_runtime(<target>)
#     Links the program <target> statically against the libraries above,
#     without the sections nothing in it reaches and with its relative
#     relocations packed, where the linker can.

# The target `name`, standing for `shared` or, in a program marked static,
# for `archive` (each a list of link items).
function(tarnu_switchable_library name shared archive)
  set(static_program "$<BOOL:$<TARGET_PROPERTY:TARNU_STATIC_RUNTIME>>")
  set(items "")
  foreach(item IN LISTS shared)
    list(APPEND items "$<$<NOT:${static_program}>:${item}>")
  endforeach()
  foreach(item IN LISTS archive)
    list(APPEND items "$<${static_program}:${item}>")
  endforeach()
  set_property(TARGET ${name} APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${items})
endfunction()

# The static archive `file` beside a library found shared at `shared` (so
# that both are of the same build), or the shared one when there is none.
function(tarnu_archive_of out file shared)
  get_filename_component(dir "${shared}" DIRECTORY)
  find_library(TARNU_ARCHIVE_${file} NAMES ${file} PATHS ${dir} NO_DEFAULT_PATH)
  if(TARNU_ARCHIVE_${file})
    set(${out} "${TARNU_ARCHIVE_${file}}" PARENT_SCOPE)
  else()
    message(STATUS "No ${file}: programs link ${shared} shared")
    set(${out} "${shared}" PARENT_SCOPE)
  endif()
endfunction()

macro(tarnu_find_runtime_libraries)
  # Declared before the find modules run, which then leave them to us.
  foreach(target ICU::uc ICU::i18n ICU::data OpenSSL::Crypto PCRE2::16 YAML::yaml SQLite::SQLite3)
    if(NOT TARGET ${target})
      add_library(${target} INTERFACE IMPORTED GLOBAL)
    endif()
  endforeach()
  find_package(ICU 72 REQUIRED COMPONENTS uc i18n data)
  find_package(OpenSSL 3 REQUIRED)

  # The archives go on the link line together, in the order they need
  # (i18n, uc, then its data), all three behind ICU::uc, which ICU::i18n
  # and ICU::data bring in.
  set(archives "")
  foreach(component i18n uc data)
    string(TOUPPER ${component} upper)
    set(shared "${ICU_${upper}_LIBRARY}")
    get_filename_component(base "${shared}" NAME_WE)
    tarnu_archive_of(archive ${base}.a "${shared}")
    list(APPEND archives "${archive}")
    set_property(TARGET ICU::${component} PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${ICU_INCLUDE_DIR}")
    tarnu_switchable_library(ICU::${component} "${shared}" "")
  endforeach()
  tarnu_switchable_library(ICU::uc "" "${archives};${CMAKE_DL_LIBS};Threads::Threads")
  set_property(TARGET ICU::i18n ICU::data APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::uc)
  set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${CMAKE_DL_LIBS})

  tarnu_archive_of(archive libcrypto.a "${OPENSSL_CRYPTO_LIBRARY}")
  set_property(TARGET OpenSSL::Crypto PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${OPENSSL_INCLUDE_DIR}")
  tarnu_switchable_library(OpenSSL::Crypto "${OPENSSL_CRYPTO_LIBRARY}" "${archive};${CMAKE_DL_LIBS};Threads::Threads")

  find_library(TARNU_PCRE2_16_LIBRARY NAMES pcre2-16 REQUIRED)
  find_path(TARNU_PCRE2_INCLUDE_DIR pcre2.h REQUIRED)
  tarnu_archive_of(archive libpcre2-16.a "${TARNU_PCRE2_16_LIBRARY}")
  set_property(TARGET PCRE2::16 PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${TARNU_PCRE2_INCLUDE_DIR}")
  tarnu_switchable_library(PCRE2::16 "${TARNU_PCRE2_16_LIBRARY}" "${archive}")

  tarnu_pkg_config_runtime(YAML::yaml yaml-0.1 yaml libyaml.a "")
  tarnu_pkg_config_runtime(SQLite::SQLite3 sqlite3 sqlite3 libsqlite3.a "m;${CMAKE_DL_LIBS};Threads::Threads")
endmacro()

# `target` for the pkg-config module `module`: its shared library `name`, or
# in a static program the archive `file` beside it with the libraries
# `archive_needs` that the archive leaves to the program.
function(tarnu_pkg_config_runtime target module name file archive_needs)
  pkg_check_modules(TARNU_PC_${name} REQUIRED QUIET ${module})
  find_library(TARNU_${name}_LIBRARY NAMES ${name} HINTS ${TARNU_PC_${name}_LIBRARY_DIRS} REQUIRED)
  tarnu_archive_of(archive ${file} "${TARNU_${name}_LIBRARY}")
  set_property(TARGET ${target} PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${TARNU_PC_${name}_INCLUDE_DIRS}")
  tarnu_switchable_library(${target} "${TARNU_${name}_LIBRARY}" "${archive};${archive_needs}")
endfunction()

function(tarnu_static_runtime target)
  set_property(TARGET ${target} PROPERTY TARNU_STATIC_RUNTIME ON)
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  # Every page of relocated data is written, and so copied, at each start.
  # Sections nothing reaches are dropped (the archives' unused functions and
  # the pointer tables and virtual tables only they use), and the relative
  # relocations that remain are packed, so the loader reads a few kilobytes
  # of them in place of a third of a megabyte.
  include(CheckLinkerFlag)
  foreach(flag -Wl,--gc-sections -Wl,-z,pack-relative-relocs)
    string(MAKE_C_IDENTIFIER "TARNU_LINKER_${flag}" known)
    check_linker_flag(CXX "${flag}" ${known})
    if(${known})
      target_link_options(${target} PRIVATE ${flag})
    endif()
  endforeach()
endfunction()
