# Runs the map generator only when the cache lacks the map of this generator
# version, then copies the cached file into the build tree.
# Arguments: MAPGEN (the generator), CACHED (file in the cache), OUT (file in
# the build tree).
if(NOT EXISTS "${CACHED}")
  get_filename_component(cache_dir "${CACHED}" DIRECTORY)
  file(MAKE_DIRECTORY "${cache_dir}")
  execute_process(COMMAND "${MAPGEN}" "${CACHED}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "tarv-mapgen failed (${status}); no map written to ${CACHED}")
  endif()
endif()
# A copy rather than a link: touching a shared inode would make every other
# build tree that links the same file embed it again. The old file goes first
# so that the copy gets an inode of its own.
file(REMOVE "${OUT}")
file(COPY_FILE "${CACHED}" "${OUT}")
# The copy must look newer than this script, or Ninja would run it on every build.
file(TOUCH_NOCREATE "${OUT}")
