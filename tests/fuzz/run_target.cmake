# Runs one fuzz target for SECONDS seconds over the seed corpus SEEDS. What it finds goes into
# WORK (new inputs, and crash-* files for a failure), never into the corpus in the repository.
# Usage: cmake -DTARGET=... -DSEEDS=... -DWORK=... -DSECONDS=... -P run_target.cmake
if(NOT EXISTS ${TARGET})
  message(FATAL_ERROR "${TARGET} was not built")
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/found)
# A target that needs files makes them in the temporary directory: here, its own.
set(ENV{TMPDIR} ${WORK})
execute_process(
  COMMAND ${TARGET} -max_total_time=${SECONDS} -timeout=10 -artifact_prefix=${WORK}/
          -print_final_stats=1 ${WORK}/found ${SEEDS}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(GLOB artifacts ${WORK}/crash-* ${WORK}/leak-* ${WORK}/timeout-* ${WORK}/oom-*)
  message(FATAL_ERROR "${TARGET} failed (status ${status}); inputs: ${artifacts}")
endif()
