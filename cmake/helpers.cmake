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
  # The labels travel through a generated script: keep their separator escaped.
  set(labels ${area} ${ARG_LABELS})
  string(REPLACE ";" "\\;" labels "${labels}")
  gtest_discover_tests(${target}
    PROPERTIES LABELS "${labels}" TIMEOUT 120
    DISCOVERY_TIMEOUT 30)
endfunction()
