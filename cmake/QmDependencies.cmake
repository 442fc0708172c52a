# Every outside library the build uses is found here once, under the target names the
# modules link. Each one is installed by scripts/install-deps.sh.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Boost 1.81 REQUIRED CONFIG)          # header-only Asio/Beast: Boost::headers
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

pkg_check_modules(HTTPLIB    REQUIRED IMPORTED_TARGET cpp-httplib)   # its -D flags change class layout: always link this target
pkg_check_modules(RTAUDIO    REQUIRED IMPORTED_TARGET rtaudio)
pkg_check_modules(ALSA       REQUIRED IMPORTED_TARGET alsa)      # its error handler, under RtAudio
pkg_check_modules(RTMIDI     REQUIRED IMPORTED_TARGET rtmidi)
pkg_check_modules(JACK       REQUIRED IMPORTED_TARGET jack)
pkg_check_modules(EBUR128    REQUIRED IMPORTED_TARGET libebur128)
pkg_check_modules(SNDFILE    REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(SAMPLERATE REQUIRED IMPORTED_TARGET samplerate)
pkg_check_modules(OPUS       REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(FFTW3F     REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(SODIUM     REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(OPUSENC    REQUIRED IMPORTED_TARGET libopusenc)   # export: Ogg Opus files
pkg_check_modules(OPUSFILE   REQUIRED IMPORTED_TARGET opusfile)     # tests read exported Opus back
pkg_check_modules(LIBAV      REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)  # export: AAC in .m4a
pkg_check_modules(FFMPEG     REQUIRED IMPORTED_TARGET libavcodec libavformat libavutil libswresample)  # HLS: demux, decode, resample

# MP3 export through LAME (no .pc file); off, every MP3 file fails with a fixed message.
option(QM_ENABLE_MP3_LAME "Build MP3 export with libmp3lame" ON)
if(QM_ENABLE_MP3_LAME)
  find_path(MP3LAME_INCLUDE_DIR lame/lame.h REQUIRED)
  find_library(MP3LAME_LIBRARY mp3lame REQUIRED)
  if(NOT TARGET Mp3Lame::Mp3Lame)
    add_library(Mp3Lame::Mp3Lame UNKNOWN IMPORTED)
    set_target_properties(Mp3Lame::Mp3Lame PROPERTIES
      IMPORTED_LOCATION ${MP3LAME_LIBRARY}
      INTERFACE_INCLUDE_DIRECTORIES ${MP3LAME_INCLUDE_DIR})
  endif()
endif()

# oscpack ships neither a .pc file nor a CMake config; its headers sit in an oscpack/ folder.
find_path(OSCPACK_INCLUDE_DIR oscpack/osc/OscOutboundPacketStream.h REQUIRED)
find_library(OSCPACK_LIBRARY oscpack REQUIRED)
if(NOT TARGET oscpack::oscpack)
  add_library(oscpack::oscpack UNKNOWN IMPORTED)
  set_target_properties(oscpack::oscpack PROPERTIES
    IMPORTED_LOCATION ${OSCPACK_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${OSCPACK_INCLUDE_DIR}/oscpack)
endif()

if(QM_BUILD_UI)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network WebSockets Test)
endif()
