# quib.exe from the main build: where the MinGW-w64 cross compiler is installed, a second CMake
# build of platform/windows with its toolchain file, into build/windows, whether or not the
# tests are built. With the tests, where wine is installed too, its suite under wine is a test
# of this build. A missing tool is said at configure time, and its part left out
# (cmake/test_gates.cmake: in CI the suite's test fails instead).

if(QUIB_SANITIZE)
  # quib.exe is built without the sanitizers; its suite runs in the build without them.
  message(STATUS "quib.exe: not built in a sanitizer build")
  return()
endif()

find_program(QUIB_MINGW_CXX x86_64-w64-mingw32-g++-posix)
if(NOT QUIB_MINGW_CXX)
  message(STATUS "quib.exe: x86_64-w64-mingw32-g++-posix not found; not built")
  if(QUIB_TESTS)
    quib_missing_suite(windows_suite "x86_64-w64-mingw32-g++-posix missing")
  endif()
  return()
endif()

include(ExternalProject)
set(quib_exe ${CMAKE_BINARY_DIR}/windows/quib.exe)
ExternalProject_Add(quib_windows
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/platform/windows
  BINARY_DIR ${CMAKE_BINARY_DIR}/windows
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/platform/windows/mingw-w64-x86_64.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DQUIB_WERROR=${QUIB_WERROR}
    -DQUIB_VERSION=${PROJECT_VERSION}
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${quib_exe} ${CMAKE_BINARY_DIR}/windows/launch.exe
  USES_TERMINAL_BUILD ON)
# The cross build runs again when a source it compiles changes, and only then.
quib_sub_build_inputs(quib_windows_inputs ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests/windows/*)
ExternalProject_Add_Step(quib_windows sources
  DEPENDEES configure
  DEPENDERS build
  DEPENDS ${quib_windows_inputs})
message(STATUS "quib.exe: cross-built into ${CMAKE_BINARY_DIR}/windows")

if(NOT QUIB_TESTS)
  return()
endif()
find_program(QUIB_WINE_PROGRAM wine)
find_program(QUIB_WINESERVER_PROGRAM wineserver)
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  quib_sub_build_inputs_test(windows_build_inputs "${quib_windows_inputs}"
                             ${CMAKE_BINARY_DIR}/windows)
endif()
set(quib_windows_missing "")
if(NOT QUIB_WINE_PROGRAM)
  list(APPEND quib_windows_missing wine)
endif()
if(NOT QUIB_WINESERVER_PROGRAM)
  list(APPEND quib_windows_missing wineserver)
endif()
if(NOT Python3_Interpreter_FOUND)
  list(APPEND quib_windows_missing python3)
endif()
if(quib_windows_missing)
  string(REPLACE ";" ", " missing_text "${quib_windows_missing}")
  quib_missing_suite(windows_suite "missing ${missing_text}")
  return()
endif()

add_test(NAME windows_suite
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/windows/run_suite.py
          --quib-exe ${quib_exe}
          --launch-exe ${CMAKE_BINARY_DIR}/windows/launch.exe
          --posix-quib $<TARGET_FILE:quib>
          --work ${CMAKE_BINARY_DIR}/windows/suite
          --samples ${CMAKE_SOURCE_DIR}/samples ${CMAKE_SOURCE_DIR}/../shared/samples)
set_tests_properties(windows_suite PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77)
