# POCKET_FUZZ_TARGETS: the fuzz targets of fuzz/targets.txt, each entry "name;source;library".
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/targets.txt pocket_fuzz_lines REGEX "^[a-z]")
set(POCKET_FUZZ_TARGETS)
foreach(line IN LISTS pocket_fuzz_lines)
  string(REGEX REPLACE "^([a-z0-9]+) ([A-Za-z0-9]+) ([a-z_]+) .*$" "\\1,\\2,\\3" entry "${line}")
  list(APPEND POCKET_FUZZ_TARGETS "${entry}")
endforeach()
