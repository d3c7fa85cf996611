# Test helpers. Test programs of the core libraries (no Qt, no display) are
# registered with rlv_core_lib_test() as well: ctest gives them the label
# "core-lib" and the target "core-lib-tests" builds all of them, which is what
# the sanitizer runs build and run.
# THREADS marks the programs that run code on more than one thread (the
# link's connection attempt and resolver, the log, the ring between a
# producer and a consumer): the target "threaded-tests" builds only those,
# which is all ThreadSanitizer has to look at; the rest of the core runs on
# its one loop.
set_property(GLOBAL PROPERTY RLV_CORE_LIB_TESTS "")
set_property(GLOBAL PROPERTY RLV_THREADED_TESTS "")

function(rlv_core_lib_test target)
  set_property(GLOBAL APPEND PROPERTY RLV_CORE_LIB_TESTS ${target})
  if("THREADS" IN_LIST ARGN)
    set_property(GLOBAL APPEND PROPERTY RLV_THREADED_TESTS ${target})
  endif()
endfunction()

function(rlv_add_core_lib_tests_target)
  get_property(targets GLOBAL PROPERTY RLV_CORE_LIB_TESTS)
  add_custom_target(core-lib-tests DEPENDS ${targets})
  get_property(threaded GLOBAL PROPERTY RLV_THREADED_TESTS)
  add_custom_target(threaded-tests DEPENDS ${threaded})
endfunction()
