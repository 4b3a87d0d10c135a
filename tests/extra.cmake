# Extra link libraries of individual unit-test executables.
if(TARGET lorvan_model_tests)
  target_link_libraries(lorvan_model_tests PRIVATE onnx_model_writer)
endif()

# Whole frames through the shared library against the independent reference.
file(GLOB PIPELINE_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/pipeline/*.cpp)
add_executable(lorvan_pipeline_tests ${PIPELINE_TEST_SOURCES}
  ${CMAKE_CURRENT_SOURCE_DIR}/support/reference_pipeline.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/synthetic_moon.cpp)
target_link_libraries(lorvan_pipeline_tests PRIVATE lorvan_test_support lorvan_host_fixture lorvan
                                                    host_camera GTest::gtest_main)
target_include_directories(lorvan_pipeline_tests PRIVATE ${PROJECT_BINARY_DIR}/src/generated)
set_target_properties(lorvan_pipeline_tests PROPERTIES ENABLE_EXPORTS ON)
if(TARGET lorvan_identity_model)
  add_dependencies(lorvan_pipeline_tests lorvan_identity_model)
endif()
gtest_discover_tests(lorvan_pipeline_tests DISCOVERY_TIMEOUT 120 PROPERTIES LABELS pipeline)
