# Which release keys a launcher build pins, and whether it may check no
# signature at all. Kept apart from the launcher's CMakeLists so a test can
# run the rules in script mode without configuring the whole project.

set(TARV_RELEASE_KEY_PATTERN "^RW[A-Za-z0-9+/]+=*$")

# Fails the configure step when the settings would ship a launcher that
# trusts whatever the release host serves, or one without a way to rotate
# its key. Sets `out_mode` in the caller to "signed" or "unsigned".
function(tarv_check_release_keys out_mode build_type key backup allow_unsigned)
  foreach(name_value "OVERLAY_RELEASE_PUBKEY=${key}" "OVERLAY_RELEASE_BACKUP_PUBKEY=${backup}")
    string(REPLACE "=" ";" pair "${name_value}")
    list(GET pair 0 name)
    string(LENGTH "${name}=" skip)
    string(SUBSTRING "${name_value}" ${skip} -1 value)
    if(value AND NOT value MATCHES "${TARV_RELEASE_KEY_PATTERN}")
      message(FATAL_ERROR "${name} must be the base64 line of a minisign public key (RW...)")
    endif()
  endforeach()
  if(key OR backup)
    if(NOT key OR NOT backup)
      message(FATAL_ERROR "a launcher pins two release keys, the one in use and its offline backup: "
                          "set both OVERLAY_RELEASE_PUBKEY and OVERLAY_RELEASE_BACKUP_PUBKEY (docs/release-signing.md)")
    endif()
    if(key STREQUAL backup)
      message(FATAL_ERROR "OVERLAY_RELEASE_BACKUP_PUBKEY must be another key than OVERLAY_RELEASE_PUBKEY")
    endif()
    if(allow_unsigned)
      message(FATAL_ERROR "OVERLAY_ALLOW_UNSIGNED_UPDATES=ON with release keys set: choose one")
    endif()
    set(${out_mode} signed PARENT_SCOPE)
    return()
  endif()
  # Debug builds are development builds; every other build type may ship.
  if(NOT build_type STREQUAL "Debug" AND NOT allow_unsigned)
    message(FATAL_ERROR "a ${build_type} build of the launcher needs its release keys "
                        "(OVERLAY_RELEASE_PUBKEY and OVERLAY_RELEASE_BACKUP_PUBKEY); "
                        "set OVERLAY_ALLOW_UNSIGNED_UPDATES=ON only for a build that never ships")
  endif()
  set(${out_mode} unsigned PARENT_SCOPE)
endfunction()
