# Packs the map texture with the zstd tool only when the cache lacks the
# packed file of this texture, then copies the cached file into the build
# tree. Arguments: ZSTD (the tool), SOURCE (the texture file), CACHED (file in
# the cache), OUT (file in the build tree).
if(NOT EXISTS "${CACHED}")
  get_filename_component(cache_dir "${CACHED}" DIRECTORY)
  file(MAKE_DIRECTORY "${cache_dir}")
  # One thread: the frame is then the same bytes on every machine with the
  # same zstd. --long matches across the levels; the frame names its size,
  # which the program checks.
  execute_process(COMMAND "${ZSTD}" -19 --long=27 --single-thread --content-size --check -q -f
                          "${SOURCE}" -o "${CACHED}.part"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE "${CACHED}.part")
    message(FATAL_ERROR "zstd failed (${status}) packing ${SOURCE}")
  endif()
  file(RENAME "${CACHED}.part" "${CACHED}")
endif()
# A copy with an inode of its own, made to look newer than this script; see
# ensure_map.cmake.
file(REMOVE "${OUT}")
file(COPY_FILE "${CACHED}" "${OUT}")
file(TOUCH_NOCREATE "${OUT}")
