# Draws the programs' icon: a dark rounded square, a teal ring and an amber T,
# in shapes only (text would depend on the fonts of the machine). Run as
#   cmake -D CONVERT=/usr/bin/convert -D OUT=tarv.ico -P icon.cmake
# The picture comes from nothing but these lines, so it carries no file times;
# the PNG chunks that could hold a date are left out all the same, since the
# 256-pixel image is stored as a PNG.
foreach(var CONVERT OUT)
  if(NOT ${var})
    message(FATAL_ERROR "icon.cmake needs -D ${var}=...")
  endif()
endforeach()
get_filename_component(dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
execute_process(
  COMMAND "${CONVERT}" -size 256x256 xc:none
    -fill "#16232d" -draw "roundrectangle 8,8 247,247 44,44"
    -fill none -stroke "#3fb8a8" -strokewidth 14 -draw "circle 128,128 128,40"
    -stroke none -fill "#f2b33d" -draw "rectangle 74,78 182,104" -draw "rectangle 115,78 141,186"
    -depth 8 -define png:exclude-chunks=date,time
    -define icon:auto-resize=256,64,48,32,24,16 "ico:${OUT}.part"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUT}.part")
  message(FATAL_ERROR "convert failed (${status}) drawing ${OUT}")
endif()
file(RENAME "${OUT}.part" "${OUT}")
