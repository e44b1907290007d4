# The logic's sources, relative to the top of the source tree: listed here once for every build
# of them (quib, quib.exe, QUIB.COM, the in-memory test volume, the fuzz targets), each of which
# compiles them with its own platform_limits.h.
set(QUIB_LOGIC_FILES
  driver/driver.cpp
  select/select.cpp
  convert/convert.cpp
  platform/put_string.cpp)

# quib_logic_sources(VARIABLE ROOT): the logic's sources under the source tree ROOT.
function(quib_logic_sources variable root)
  list(TRANSFORM QUIB_LOGIC_FILES PREPEND ${root}/ OUTPUT_VARIABLE sources)
  set(${variable} ${sources} PARENT_SCOPE)
endfunction()
