# Third-party libraries the library links against (Debian -dev packages).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

set(ZQ_DEPENDENCY_TARGETS "")

# libsndfile (WAV, FLAC) and libmpg123 (MP3) decoding behind the dr_libs
# stand-ins in src/audio/compat/. libmpg123 1.27 and later needs no
# mpg123_init().
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123>=1.27)
list(APPEND ZQ_DEPENDENCY_TARGETS PkgConfig::SNDFILE PkgConfig::MPG123)

# libogg, libopus and libvorbis: the Ogg Opus and Ogg Vorbis modules (the
# page reader in src/audio/formats/ogg/ogg_reader.cpp).
pkg_check_modules(OGG REQUIRED IMPORTED_TARGET ogg)
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(VORBIS REQUIRED IMPORTED_TARGET vorbis)
list(APPEND ZQ_DEPENDENCY_TARGETS PkgConfig::OGG PkgConfig::OPUS PkgConfig::VORBIS)

# fdk-aac (AAC in MP4) and opencore-amrnb (AMR-NB in 3GP/MP4, behind the
# reference-decoder stand-in in src/audio/compat/).
pkg_check_modules(FDKAAC REQUIRED IMPORTED_TARGET fdk-aac)
pkg_check_modules(AMRNB REQUIRED IMPORTED_TARGET opencore-amrnb)
list(APPEND ZQ_DEPENDENCY_TARGETS PkgConfig::FDKAAC PkgConfig::AMRNB)

# libwebm (its webm_parser): the WebM demuxer behind the nestegg stand-in in
# src/audio/compat/nestegg.cpp. Debian ships no pkg-config file for it.
find_path(WEBM_INCLUDE_DIR webm/webm_parser.h REQUIRED)
find_library(WEBM_LIBRARY webm REQUIRED)
add_library(zq_webm INTERFACE IMPORTED)
target_include_directories(zq_webm INTERFACE ${WEBM_INCLUDE_DIR})
target_link_libraries(zq_webm INTERFACE ${WEBM_LIBRARY})
list(APPEND ZQ_DEPENDENCY_TARGETS zq_webm)
