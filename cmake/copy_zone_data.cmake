# Copies the compiled zone data of the IANA time zone database (TZif files)
# from FROM to TO, for a Windows build, which has none of its own to read:
# every zone under its name, a link copied as the file it names, and
# neither the "right" zones (which count leap seconds, as no trace's host
# does) nor the "posix" copies nor any file that is no zone. The zones'
# list, tzdata.zi, goes along for the completions.
#   cmake -DFROM=/usr/share/zoneinfo -DTO=build/windows/zoneinfo -P copy_zone_data.cmake
if(NOT IS_DIRECTORY "${FROM}")
  message(FATAL_ERROR "no zone data in ${FROM}: install tzdata, or set TRACESTAMP_ZONE_DATA_DIR")
endif()
file(REMOVE_RECURSE "${TO}")
file(GLOB_RECURSE files RELATIVE "${FROM}" FOLLOW_SYMLINKS LIST_DIRECTORIES false "${FROM}/*")
set(count 0)
foreach(name IN LISTS files)
  if(name MATCHES "^(right|posix)/" OR name STREQUAL "localtime" OR name STREQUAL "posixrules")
    continue()
  endif()
  file(READ "${FROM}/${name}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "545a6966")  # "TZif"
    continue()
  endif()
  get_filename_component(folder "${TO}/${name}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(COPY_FILE "${FROM}/${name}" "${TO}/${name}")
  math(EXPR count "${count} + 1")
endforeach()
if(count LESS 300)
  message(FATAL_ERROR "only ${count} zones in ${FROM}")
endif()
if(EXISTS "${FROM}/tzdata.zi")
  file(COPY_FILE "${FROM}/tzdata.zi" "${TO}/tzdata.zi")
endif()
