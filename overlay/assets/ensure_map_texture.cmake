# Runs the baker only when the cache lacks the texture of this map and baker
# version, then copies the cached file into the build tree.
# Arguments: MAPBAKE (the baker), SOURCE (the map PNG), CACHED (file in the
# cache), OUT (file in the build tree).
if(NOT EXISTS "${CACHED}")
  get_filename_component(cache_dir "${CACHED}" DIRECTORY)
  file(MAKE_DIRECTORY "${cache_dir}")
  execute_process(COMMAND "${MAPBAKE}" "${SOURCE}" "${CACHED}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "tarv-mapbake failed (${status}); no map texture written to ${CACHED}")
  endif()
endif()
# A copy with an inode of its own, made to look newer than this script; see
# ensure_map.cmake.
file(REMOVE "${OUT}")
file(COPY_FILE "${CACHED}" "${OUT}")
file(TOUCH_NOCREATE "${OUT}")
