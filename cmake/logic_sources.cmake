# The logic's sources, relative to the top of the source tree: listed here once for every build
# of them (quib, quib.exe, QUIB.COM, the in-memory test volume, the fuzz targets), each of which
# compiles them with its own platform_limits.h.
set(QUIB_LOGIC_FILES
  driver/driver.cpp
  select/select.cpp
  convert/convert.cpp
  platform/put_string.cpp)

# quib_sources_under(VARIABLE ROOT FILES...): FILES, relative to the top of the source tree,
# under the source tree ROOT.
function(quib_sources_under variable root)
  list(TRANSFORM ARGN PREPEND ${root}/ OUTPUT_VARIABLE sources)
  set(${variable} ${sources} PARENT_SCOPE)
endfunction()

# quib_logic_sources(VARIABLE ROOT): the logic's sources under the source tree ROOT.
macro(quib_logic_sources variable root)
  quib_sources_under(${variable} ${root} ${QUIB_LOGIC_FILES})
endmacro()

# Freestanding as the logic, but only for the hosts and the tests: reading a document's text,
# and its page.
set(QUIB_TEXT_FILES
  text/wordstar_text.cpp
  text/wordstar_lines.cpp
  text/wordstar_copy.cpp
  text/wordstar_survey.cpp
  text/wordstar_page.cpp
  text/wordstar_page_output.cpp)

# quib_text_sources(VARIABLE ROOT): the text reader's and the page writer's sources under the
# source tree ROOT.
macro(quib_text_sources variable root)
  quib_sources_under(${variable} ${root} ${QUIB_TEXT_FILES})
endmacro()

# quib_sub_build_inputs(VARIABLE ROOT EXTRA...): every file of the folders a build of its own
# (quib.exe, the fuzz targets) compiles from, and EXTRA, for the step that runs that build
# again when one of them changes. A folder left out here is a folder whose edits the build
# does not see: its program stays as it was.
function(quib_sub_build_inputs variable root)
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS
    ${root}/driver/* ${root}/select/* ${root}/convert/* ${root}/text/* ${root}/platform/*
    ${root}/cmake/* ${ARGN})
  set(${variable} ${inputs} PARENT_SCOPE)
endfunction()

# quib_sub_build_inputs_test(NAME INPUTS BUILD_DIR): the test NAME checks that every file of the
# source tree that the build in BUILD_DIR compiled is among INPUTS (a list).
function(quib_sub_build_inputs_test name inputs build_dir)
  string(REPLACE ";" "\n" lines "${inputs}")
  file(WRITE ${build_dir}-inputs.txt "${lines}\n")
  add_test(NAME ${name}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/build/sub_build_inputs.py
            --inputs ${build_dir}-inputs.txt --build ${build_dir} --root ${CMAKE_SOURCE_DIR})
endfunction()
