# Writes CHANGELOG.md as a Debian changelog of one entry, the project's
# version: Debian's tools read /usr/share/doc/quandrel/changelog.gz in that
# format. The earlier versions' notes follow under their own headings. The
# entry is dated SOURCE_DATE_EPOCH when it is set, as a release sets it.
#   cmake -DSOURCE=CHANGELOG.md -DOUTPUT=FILE -DVERSION=V -DMAINTAINER=M -P debian-changelog.cmake
file(STRINGS ${SOURCE} lines)
set(body "")
set(version_seen "")
foreach(line IN LISTS lines)
  if(line MATCHES "^## (.+)$")
    if(version_seen STREQUAL "")
      set(version_seen "${CMAKE_MATCH_1}")
    else()
      string(APPEND body "\n  Version ${CMAKE_MATCH_1}:\n")
    endif()
  elseif(NOT version_seen STREQUAL "")
    if(line STREQUAL "")
      string(APPEND body "\n")
    else()
      string(APPEND body "  ${line}\n")
    endif()
  endif()
endforeach()
if(NOT version_seen STREQUAL VERSION)
  message(FATAL_ERROR "${SOURCE} begins with version \"${version_seen}\", not the project's ${VERSION}")
endif()
string(STRIP "${body}" body)
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${OUTPUT} "quandrel (${VERSION}) unstable; urgency=medium\n\n  ${body}\n\n -- ${MAINTAINER}  ${date}\n")
