# What the build does when a suite's tools are missing: elsewhere the suite is skipped with a
# note, but in CI (the environment variable CI is "true", as .ci/run sets it), where every suite
# must run, the suite is a test that fails and says why. Every gate reads CI this way, the
# Python suites too.
if("$ENV{CI}" STREQUAL "true")
  set(QUIB_IN_CI ON)
else()
  set(QUIB_IN_CI OFF)
endif()

# quib_missing_suite(TEST WHY): the test TEST stands for a suite that cannot run here.
function(quib_missing_suite name why)
  if(QUIB_IN_CI)
    message(STATUS "${name}: ${why}; CI is set, so the test ${name} fails")
    add_test(NAME ${name} COMMAND sh -c "echo '${name} cannot run: ${why}'; exit 1")
  else()
    message(STATUS "${name}: ${why}; skipped")
    add_test(NAME ${name} COMMAND sh -c "echo '${name} skipped: ${why}'; exit 77")
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endfunction()
