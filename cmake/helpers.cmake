# Warnings and standard in one place for every target of the project.
function(brisken_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  target_compile_features(${target} PUBLIC cxx_std_23)
endfunction()

# One GoogleTest binary per area: brisken_add_test(store SOURCES a_test.cpp b_test.cpp)
# Slow cases go to a second binary of the area: brisken_add_test(store NAME store_slow_tests LABELS slow SOURCES ...)
# Each TEST() becomes its own CTest case, labelled with the area.
function(brisken_add_test area)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LABELS;LIBS" ${ARGN})
  set(target ${area}_tests)
  if(ARG_NAME)
    set(target ${ARG_NAME})
  endif()
  add_executable(${target} ${ARG_SOURCES})
  brisken_target_defaults(${target})
  target_link_libraries(${target} PRIVATE brisken_test_support brisken_core GTest::gtest_main GTest::gmock ${ARG_LIBS})
  target_precompile_headers(${target} REUSE_FROM brisken_test_support)
  gtest_discover_tests(${target}
    PROPERTIES TIMEOUT 120
    DISCOVERY_TIMEOUT 30)
  # Labels are set after discovery, from a file CTest reads once the
  # discovered list exists: a list value does not survive the discovery script.
  set(labels ${area} ${ARG_LABELS})
  set(label_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
  file(WRITE "${label_file}"
    "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_file}")
endfunction()
