# quib.exe from the main build: where the MinGW-w64 cross compiler and wine are installed, a
# second CMake build of platform/windows with its toolchain file, into build/windows, and its
# suite under wine as a test of this build. Where either is missing the test is skipped, and it
# fails when the environment variable CI is set, where both must be there.

find_program(QUIB_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(QUIB_WINE_PROGRAM wine)
find_program(QUIB_WINESERVER_PROGRAM wineserver)
find_package(Python3 COMPONENTS Interpreter)

set(quib_windows_missing "")
foreach(tool QUIB_MINGW_CXX QUIB_WINE_PROGRAM QUIB_WINESERVER_PROGRAM)
  if(NOT ${tool})
    list(APPEND quib_windows_missing ${tool})
  endif()
endforeach()
if(NOT Python3_Interpreter_FOUND)
  list(APPEND quib_windows_missing python3)
endif()
string(REPLACE "QUIB_MINGW_CXX" "x86_64-w64-mingw32-g++-posix" quib_windows_missing
       "${quib_windows_missing}")
string(REPLACE "QUIB_WINE_PROGRAM" "wine" quib_windows_missing "${quib_windows_missing}")
string(REPLACE "QUIB_WINESERVER_PROGRAM" "wineserver" quib_windows_missing
       "${quib_windows_missing}")

if(QUIB_SANITIZE)
  # quib.exe is built without the sanitizers; its suite runs in the build without them.
  message(STATUS "quib.exe: not built in a sanitizer build")
elseif(quib_windows_missing)
  string(REPLACE ";" ", " missing_text "${quib_windows_missing}")
  if(DEFINED ENV{CI})
    message(STATUS "quib.exe: ${missing_text} missing; CI is set, so the windows_suite test fails")
    add_test(NAME windows_suite
      COMMAND sh -c "echo 'quib.exe cannot be built or tested: missing ${missing_text}'; exit 1")
  else()
    message(STATUS "quib.exe: ${missing_text} missing; not built, windows_suite is skipped")
    add_test(NAME windows_suite
      COMMAND sh -c "echo 'quib.exe not built: missing ${missing_text}'; exit 77")
    set_tests_properties(windows_suite PROPERTIES SKIP_RETURN_CODE 77)
  endif()
else()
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
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${quib_exe} ${CMAKE_BINARY_DIR}/windows/launch.exe
    USES_TERMINAL_BUILD ON)
  message(STATUS "quib.exe: cross-built into ${CMAKE_BINARY_DIR}/windows, tested under wine")

  add_test(NAME windows_suite
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/windows/run_suite.py
            --quib-exe ${quib_exe}
            --launch-exe ${CMAKE_BINARY_DIR}/windows/launch.exe
            --posix-quib $<TARGET_FILE:quib>
            --work ${CMAKE_BINARY_DIR}/windows/suite
            --samples ${CMAKE_SOURCE_DIR}/samples ${CMAKE_SOURCE_DIR}/../shared/samples)
  set_tests_properties(windows_suite PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77)
endif()
