# Writes the site's service worker from its template: the list of the site's
# files, and a version that is a digest of them all, so that any change to
# the site makes a new worker with a cache of its own.
# cmake -DSITE=<site directory> -DTEMPLATE=<sw.js> -DFILES=<a,b,...> -P service_worker.cmake

string(REPLACE "," ";" files "${FILES}")
set(digests "")
set(quoted "")
foreach(file IN LISTS files)
  file(SHA256 "${SITE}/${file}" digest)
  string(APPEND digests "${file}:${digest}\n")
  list(APPEND quoted "'${file}'")
endforeach()
string(SHA256 version "${digests}")
string(SUBSTRING "${version}" 0 16 version)
list(JOIN quoted ", " file_list)

file(READ "${TEMPLATE}" worker)
foreach(field VERSION FILES)
  string(FIND "${worker}" "%${field}%" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "service_worker.cmake: ${TEMPLATE} lacks %${field}%")
  endif()
endforeach()
string(REPLACE "%VERSION%" "${version}" worker "${worker}")
string(REPLACE "%FILES%" "${file_list}" worker "${worker}")
file(WRITE "${SITE}/sw.js" "${worker}")
