# Shared helpers for the folders of the project.
#
#   tarnu_folder_library(LINKS <targets...>)
#     One static library per folder, named tarnu_<folder with / and - as _>.
#     Every *.cpp of the folder that is not a *_test.cpp belongs to it. Its
#     public headers are included as "<folder>/<file>.h" from the root.
#
#   tarnu_folder_tests(LINKS <targets...>)
#     One GoogleTest binary per folder (<library>_test) from every *_test.cpp,
#     registered with CTest. With TARNU_TEST_PCH, every test binary of a tree
#     reuses one precompiled GoogleTest/GoogleMock header.

function(tarnu_folder_target_name out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" name "${rel}")
  string(REPLACE "-" "_" name "${name}")
  set(${out} "tarnu_${name}" PARENT_SCOPE)
endfunction()

function(tarnu_folder_library)
  cmake_parse_arguments(ARG "" "" "LINKS;PRIVATE_LINKS" ${ARGN})
  tarnu_folder_target_name(target)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  if(NOT sources)
    # A folder of headers only.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_LINKS})
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
  set_property(GLOBAL APPEND PROPERTY TARNU_LIBRARIES ${target})
endfunction()

# The precompiled header every test binary reuses (TARNU_TEST_PCH, which the
# asan preset turns on): GoogleTest and GoogleMock are parsed once per tree,
# not once per test source (about 3 s of each one's compile there). A
# reused header must be made with the flags of the sources that use it, so it
# belongs to a program of its own that takes the GoogleTest targets and the
# test options as the test binaries do; the test binaries' definitions
# differ, but none of them is used by these headers. A header that cannot be
# used is an error (-Winvalid-pch, with -Werror), never a silent slow build.
# Only for test sources compiled at -O0 (TARNU_TEST_COMPILE_OPTIONS): with
# the header, g++ 12 warns falsely of array bounds in string concatenations
# at -O1 and -O2 (seen in platform/content_types_test.cpp).
# A compiler cache takes sources compiled with such a header as uncacheable,
# so a tree built through one (CMAKE_CXX_COMPILER_LAUNCHER) goes without it
# unless TARNU_TEST_PCH_WITH_LAUNCHER is on as well.
option(TARNU_TEST_PCH "Precompile GoogleTest's headers once for every test binary" OFF)
option(TARNU_TEST_PCH_WITH_LAUNCHER "Precompile them also when a compiler launcher is in use" OFF)
set(TARNU_USE_TEST_PCH OFF)
if(TARNU_TEST_PCH AND (TARNU_TEST_PCH_WITH_LAUNCHER OR NOT CMAKE_CXX_COMPILER_LAUNCHER))
  set(TARNU_USE_TEST_PCH ON)
endif()
# Options for the test sources only, after the tree's own: the asan preset
# compiles the tests' own sources at -O0 (the libraries keep the tree's
# level), which with the header makes their compile about a fifth cheaper
# (same sources, CPU time). The price is paid in run time: template code a
# test source instantiates at -O0 can be the copy the linker keeps for the
# whole program. Under ThreadSanitizer one test that encodes megabytes of
# JSON went from part of a 33 s program to 54 s alone, more than the build
# saved, so the tsan preset keeps its tests at its own level.
set(TARNU_TEST_COMPILE_OPTIONS "" CACHE STRING "Compile options of the *_test.cpp sources, after the tree's own")

function(tarnu_test_pch)
  if(TARGET tarnu_test_pch)
    return()
  endif()
  set(source ${PROJECT_BINARY_DIR}/tarnu_test_pch.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "int main() { return 0; }\n")
  endif()
  add_executable(tarnu_test_pch EXCLUDE_FROM_ALL ${source})
  # Not a program of the build tree's layout.
  set_target_properties(tarnu_test_pch PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/CMakeFiles/tarnu_test_pch)
  target_link_libraries(tarnu_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_compile_options(tarnu_test_pch PRIVATE ${TARNU_TEST_COMPILE_OPTIONS})
  target_precompile_headers(tarnu_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

function(tarnu_folder_tests)
  if(NOT TARNU_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  tarnu_folder_target_name(target)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT tests)
    return()
  endif()
  add_executable(${target}_test ${tests})
  set_target_properties(${target}_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TARNU_TEST_DIR})
  if(TARNU_USE_TEST_PCH)
    tarnu_test_pch()
    target_precompile_headers(${target}_test REUSE_FROM tarnu_test_pch)
  endif()
  if(TARGET ${target})
    set(lib ${target})
  endif()
  target_link_libraries(${target}_test PRIVATE ${lib} ${ARG_LINKS} tarnu_tests_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target}_test PRIVATE
    TARNU_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TARNU_TESTDATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
  target_compile_options(${target}_test PRIVATE ${TARNU_TEST_COMPILE_OPTIONS})
  gtest_discover_tests(${target}_test DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
    PROPERTIES LABELS unit)
endfunction()

#   tarnu_shipped_pack(<pack id> <manifest>)
#     A pack the build places in share/tarnu/Packs/<pack id> (the data folder
#     of cmake/install_layout.cmake; its manifest is
#     the output of a custom command of the calling folder): built with the
#     default target, hashed into the shipped-digest table (packs/bundled
#     depends on every manifest named here), and installed.
#
#   tarnu_helper_program(<target>)
#     A sandboxed helper program: built into libexec/tarnu of the build tree
#     and installed into libexec/tarnu of the prefix (the libexec folder of
#     cmake/install_layout.cmake).
#
#   tarnu_user_program(<target>)
#     A program users run: built into bin/ and installed into bin/.

function(tarnu_shipped_pack id manifest)
  add_custom_target(tarnu-pack-${id} ALL DEPENDS ${manifest})
  set_property(TARGET tarnu-shipped-packs APPEND PROPERTY TARNU_PACK_MANIFESTS ${manifest})
  add_dependencies(tarnu-shipped-packs tarnu-pack-${id})
  get_filename_component(folder ${manifest} DIRECTORY)
  install(DIRECTORY ${folder} DESTINATION ${TARNU_INSTALL_DATADIR}/tarnu/Packs)
endfunction()

function(tarnu_helper_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TARNU_LIBEXEC_DIR})
  install(TARGETS ${target} RUNTIME DESTINATION ${TARNU_INSTALL_LIBEXECDIR}/tarnu)
endfunction()

function(tarnu_user_program target)
  install(TARGETS ${target} RUNTIME DESTINATION ${TARNU_INSTALL_BINDIR})
endfunction()
