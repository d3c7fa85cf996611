# Test helpers. Test programs of the core libraries (no Qt, no display) are
# registered with rlv_core_lib_test() as well: ctest gives them the label
# "core-lib" and the target "core-lib-tests" builds all of them, which is what
# the sanitizer runs build and run.
set_property(GLOBAL PROPERTY RLV_CORE_LIB_TESTS "")

function(rlv_core_lib_test target)
  set_property(GLOBAL APPEND PROPERTY RLV_CORE_LIB_TESTS ${target})
endfunction()

function(rlv_add_core_lib_tests_target)
  get_property(targets GLOBAL PROPERTY RLV_CORE_LIB_TESTS)
  add_custom_target(core-lib-tests DEPENDS ${targets})
endfunction()
