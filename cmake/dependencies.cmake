# Third-party libraries the library links against (Debian -dev packages).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

set(ZQ_DEPENDENCY_TARGETS "")

# libsndfile: WAV, FLAC and MP3 decoding behind the dr_libs stand-ins in
# src/audio/compat/.
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
list(APPEND ZQ_DEPENDENCY_TARGETS PkgConfig::SNDFILE)
