# Shared helpers for the folders of the project.
#
#   tarnu_folder_library(LINKS <targets...>)
#     One static library per folder, named tarnu_<folder with / and - as _>.
#     Every *.cpp of the folder that is not a *_test.cpp belongs to it. Its
#     public headers are included as "<folder>/<file>.h" from the root.
#
#   tarnu_folder_tests(LINKS <targets...>)
#     One GoogleTest binary per folder (<library>_test) from every *_test.cpp,
#     registered with CTest.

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
  if(TARGET ${target})
    set(lib ${target})
  endif()
  target_link_libraries(${target}_test PRIVATE ${lib} ${ARG_LINKS} tarnu_tests_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target}_test PRIVATE
    TARNU_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TARNU_TESTDATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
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
