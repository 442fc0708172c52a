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
pkg_check_modules(EBUR128    REQUIRED IMPORTED_TARGET libebur128)
pkg_check_modules(SNDFILE    REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(SAMPLERATE REQUIRED IMPORTED_TARGET samplerate)
pkg_check_modules(OPUS       REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(FFTW3F     REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(SODIUM     REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(FFMPEG     REQUIRED IMPORTED_TARGET libavcodec libavformat libavutil libswresample)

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
