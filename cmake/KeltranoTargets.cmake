# Shared helpers for the per-folder libraries, tests and benchmarks.

set(KT_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

# kt_library(<folder> [LIBS ...]) builds src/<folder> into the static library kt_<folder>,
# taking every .cpp/.h of that folder (one class per file pair).
function(kt_library name)
  cmake_parse_arguments(KT "" "" "LIBS;SOURCES" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
       ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  add_library(kt_${name} STATIC ${_srcs} ${KT_SOURCES})
  target_include_directories(kt_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(kt_${name} PRIVATE ${KT_WARNINGS})
  target_link_libraries(kt_${name} PUBLIC ${KT_LIBS})
endfunction()

# kt_test(<name> SOURCES ... LIBS ...) registers a Qt Test executable with CTest. Every run gets
# its own HOME and XDG folders, a private session bus and the offscreen platform (see run-test).
function(kt_test name)
  cmake_parse_arguments(KT "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${KT_SOURCES})
  target_compile_options(${name} PRIVATE ${KT_WARNINGS})
  target_link_libraries(${name} PRIVATE kt_testsupport Qt6::Test ${KT_LIBS})
  add_test(NAME ${name}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/support/run-test $<TARGET_FILE:${name}>)
  if(NOT KT_TIMEOUT)
    set(KT_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${KT_TIMEOUT}
    ENVIRONMENT "KT_SOURCE_DIR=${CMAKE_SOURCE_DIR};KT_BINARY_DIR=${CMAKE_BINARY_DIR};KT_TEST_NAME=${name}")
  if(KT_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${KT_LABELS}")
  endif()
endfunction()
