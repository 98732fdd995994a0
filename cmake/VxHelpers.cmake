# Project-wide compile settings and small helpers.

add_compile_options(-Wall -Wextra)

if(VX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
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
