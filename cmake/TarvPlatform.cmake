# One platform name decides which `name_<platform>.cpp` files join a target.
if(WIN32)
  set(TARV_PLATFORM_SUFFIXES win32)
  set(TARV_OTHER_SUFFIXES posix x11)
else()
  set(TARV_PLATFORM_SUFFIXES posix x11)
  set(TARV_OTHER_SUFFIXES win32)
endif()
