# `cmake --build build --target release`: the installable files of this version in
# build/release/ (the Debian package, the Linux tarball, the Windows zip, the DOS floppy image,
# SHA256SUMS). packaging/release.sh builds every program afresh with the release's own options,
# so the target depends on nothing else of this build, and neither the tests nor this build's
# configuration reach a release.
find_program(QUIB_BASH bash)
if(QUIB_BASH)
  add_custom_target(release
    COMMAND ${QUIB_BASH} ${CMAKE_SOURCE_DIR}/packaging/release.sh
            ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/release ${PROJECT_VERSION}
    COMMENT "Making the release of quib ${PROJECT_VERSION} in ${CMAKE_BINARY_DIR}/release"
    USES_TERMINAL
    VERBATIM)
endif()
