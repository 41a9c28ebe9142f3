# FFmpeg's libraries (a video file on a board input) and libzvbi (the
# caption receiver), from pkg-config; the i686 build takes Debian's i386
# packages of them.
find_package(PkgConfig REQUIRED)
if(VEX_I686)
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
endif()
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libavutil)
pkg_check_modules(ZVBI REQUIRED IMPORTED_TARGET zvbi-0.2)
