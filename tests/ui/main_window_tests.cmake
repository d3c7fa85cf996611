# The main window tests, driven like a user drives it: without a core (the
# configuration file, the log pane, closing), and with a real core logged in
# to the reflector simulator on 127.0.0.1 with sound through a private sound server.
add_executable(main_window_tests main_window_test_main.cpp main_window_local_test.cpp)
target_link_libraries(main_window_tests PRIVATE rlv_ui Qt6::Test GTest::gtest)
gtest_discover_tests(main_window_tests DISCOVERY_TIMEOUT 30
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

if(TARGET reflector-sim)
  add_executable(main_window_sim_tests main_window_test_main.cpp main_window_sim_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/link/sim_harness.cpp)
  target_link_libraries(main_window_sim_tests PRIVATE rlv_ui rlv_link_test_support Qt6::Test
    GTest::gtest rlv_sound_server)
  add_dependencies(main_window_sim_tests reflector-sim)
  target_compile_definitions(main_window_sim_tests PRIVATE
    REFLECTOR_SIM="$<TARGET_FILE:reflector-sim>")
  gtest_discover_tests(main_window_sim_tests DISCOVERY_TIMEOUT 30
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
endif()

# The window's slowest ordinary work while an over plays through a private
# PulseAudio server: nothing of the over may be lost. Runs alone, as the
# other sound-server tests do.
if(TARGET reflector-sim)
  add_executable(window_stall_tests main_window_test_main.cpp window_stall_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/link/sim_harness.cpp)
  target_link_libraries(window_stall_tests PRIVATE rlv_ui rlv_pulse_server rlv_link_test_support
    Qt6::Test GTest::gtest)
  add_dependencies(window_stall_tests reflector-sim)
  target_compile_definitions(window_stall_tests PRIVATE
    REFLECTOR_SIM="$<TARGET_FILE:reflector-sim>")
  gtest_discover_tests(window_stall_tests DISCOVERY_TIMEOUT 30
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120 RUN_SERIAL TRUE)
endif()
