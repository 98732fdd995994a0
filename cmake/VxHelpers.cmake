# Project-wide compile settings and small helpers.

add_compile_options(-Wall -Wextra)

if(VX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VX_SANITIZE_THREAD)
  if(VX_SANITIZE)
    message(FATAL_ERROR "VX_SANITIZE and VX_SANITIZE_THREAD cannot be combined")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# A shared library that must resolve every symbol at link time.
function(vx_no_undefined target)
  target_link_options(${target} PRIVATE LINKER:--no-undefined)
endfunction()

# A GoogleTest executable registered with CTest, one CTest test per TEST.
function(vx_add_gtest target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${target} TEST_PREFIX "${target}." DISCOVERY_TIMEOUT 60)
endfunction()

# A QtTest executable (QTEST_MAIN in one source) registered with CTest as
# PREFIX.target, run offscreen. DEPENDS names targets it needs built beside it
# at run time (the engine, stand-in engines, programs it starts). The rpath
# lets it open the engine beside it by its bare name (see the editor's
# CMakeLists for why it must be DT_RPATH).
function(vx_add_qtest target)
  cmake_parse_arguments(ARG "" "PREFIX" "SOURCES;LIBS;DEPENDS" ${ARGN})
  if(NOT ARG_PREFIX)
    set(ARG_PREFIX editor)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES AUTOMOC ON BUILD_RPATH "$ORIGIN")
  target_link_options(${target} PRIVATE LINKER:--disable-new-dtags)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} Qt6::Test)
  if(ARG_DEPENDS)
    add_dependencies(${target} ${ARG_DEPENDS})
  endif()
  add_test(NAME ${ARG_PREFIX}.${target} COMMAND ${target})
  set_tests_properties(${ARG_PREFIX}.${target} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
