# Run by the build (cmake -P): the files a Debian package must carry in its documentation
# directory, made from the sources: "copyright" in the machine-readable form, from LICENSE, and
# "changelog.gz", compressed without a name or time in it so that builds are the same.
#
# cmake -DLICENSE=... -DCHANGELOG=... -DOUT=... -P debian-files.cmake
file(READ ${LICENSE} license)
string(REGEX REPLACE "\n+$" "" license "${license}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" notice "${license}")
set(holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^MIT License\n\n" "" body "${license}")
# Each line of the text one space in; an empty line as " .".
string(REGEX REPLACE "\n\n" "\n.\n" body "${body}")
string(REGEX REPLACE "\n" "\n " body "${body}")
file(WRITE ${OUT}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: repman
Upstream-Contact: repman developers <dev@repman.invalid>

Files: *
Copyright: ${holder}
License: Expat
 ${body}
")
execute_process(COMMAND gzip -9 -n -c ${CHANGELOG} OUTPUT_FILE ${OUT}/changelog.gz RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "gzip ${CHANGELOG}: ${failed}")
endif()
