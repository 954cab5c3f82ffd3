# The Windows build's flags, for every target of ours (included by the top CMakeLists.txt).
# Windows 10's interface (a thread's name) and no more.
# Linked statically, the C and C++ runtimes and the threads library included, so that
# Stitchline.exe needs no DLL beside it, only Windows' own. No time stamp in the file's
# header, and build paths mapped to fixed ones: two builds give the same bytes.
target_compile_options(stitchline_options INTERFACE
  -DWIN32_LEAN_AND_MEAN -DNOMINMAX -D_WIN32_WINNT=0x0A00
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=build
  -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
target_link_options(stitchline_options INTERFACE -static -Wl,--no-insert-timestamp)
