# The launcher's release-key rules, run in script mode: which settings
# configure and which stop the build before a launcher that trusts anything
# can be made.
#   cmake -DTARV_SOURCE_DIR=... -P release_keys_test.cmake
cmake_minimum_required(VERSION 3.25)


set(key "RWTJJW8Z5s4wy4B/rPkqUoFoDiHYsmiSj1D8GK/7+uG7ApICCKIy4uga")
set(backup "RWQzg7u/63cswYn3jwtCsm7r08QxryjJB+2QsthnxgmEFdrU0rRDTFtQ")
# name | build type | key | backup key | allow unsigned | expected: a mode or the start of the error
set(cases
  "release with both keys|Release|${key}|${backup}|OFF|signed"
  "release without keys|Release||||a Release build of the launcher needs its release keys"
  "release without keys, allowed|Release|||ON|unsigned"
  "debug without keys|Debug|||OFF|unsigned"
  "one key only|Release|${key}||OFF|a launcher pins two release keys"
  "the same key twice|Release|${key}|${key}|OFF|OVERLAY_RELEASE_BACKUP_PUBKEY must be another key"
  "not a key|Release|RWQ-|${backup}|OFF|OVERLAY_RELEASE_PUBKEY must be the base64 line"
  "keys and allowed|Release|${key}|${backup}|ON|OVERLAY_ALLOW_UNSIGNED_UPDATES=ON with release keys set")

if(DEFINED CASE_BUILD_TYPE)
  # One case, in a process of its own so that its FATAL_ERROR ends only it.
  include("${TARV_SOURCE_DIR}/cmake/TarvReleaseKeys.cmake")
  tarv_check_release_keys(mode "${CASE_BUILD_TYPE}" "${CASE_KEY}" "${CASE_BACKUP}" "${CASE_ALLOW}")
  message("mode=${mode}")
  return()
endif()

set(failed 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 build_type)
  list(GET fields 2 case_key)
  list(GET fields 3 case_backup)
  list(GET fields 4 allow)
  list(GET fields 5 expected)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DTARV_SOURCE_DIR=${TARV_SOURCE_DIR}" "-DCASE_BUILD_TYPE=${build_type}"
                          "-DCASE_KEY=${case_key}" "-DCASE_BACKUP=${case_backup}" "-DCASE_ALLOW=${allow}"
                          -P "${CMAKE_CURRENT_LIST_FILE}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\n" " " err "${err}")
  if(expected STREQUAL "signed" OR expected STREQUAL "unsigned")
    if(NOT status EQUAL 0 OR NOT err MATCHES "mode=${expected}")
      message(SEND_ERROR "${name}: expected ${expected}, got status ${status}: ${err}")
      set(failed 1)
    endif()
  else()
    string(FIND "${err}" "${expected}" at)
    if(status EQUAL 0 OR at EQUAL -1)
      message(SEND_ERROR "${name}: expected the error \"${expected}\", got status ${status}: ${err}")
      set(failed 1)
    endif()
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "release key rules failed")
endif()
message("release key rules: all cases as expected")
