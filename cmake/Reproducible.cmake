# The same sources give the same bytes wherever and whenever they are built.
# The folders of the checkout and of the build are written as relative names
# (into __FILE__ and any debug information); the last matching map wins, so a
# build folder outside the checkout becomes "build/". The linker writes 0 for
# the PE header's and the export directory's time stamps.
add_compile_options(
  -ffile-prefix-map=${CMAKE_BINARY_DIR}/=build/
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=./)
add_link_options(-Wl,--no-insert-timestamp)
