# Writes the single-file page from the site: its modules joined into one
# inline classic script (file:// refuses module scripts) and the WebAssembly
# module in base64; no manifest and no service worker, which need a server.
# cmake -DSITE=<site directory> -DMODULES=<a.js,b.js,...> -DOUTPUT=<page> -P single_file.cmake
# MODULES come each after the modules it imports.

set(BASE64_ALPHABET "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")

# Base64 of the bytes written as hex digits in hex.
function(hex_to_base64 hex out)
  string(LENGTH "${hex}" digits)
  set(text "")
  set(at 0)
  while(at LESS digits)
    math(EXPR left "${digits} - ${at}")
    if(left GREATER 6)
      set(left 6)
    endif()
    string(SUBSTRING "${hex}" ${at} ${left} group)
    # Three bytes make four characters; a short group is padded with zero bits and "=".
    math(EXPR bytes "${left} / 2")
    math(EXPR value "0x${group} << (8 * (3 - ${bytes}))")
    math(EXPR chars "${bytes} + 1")
    foreach(i RANGE 0 3)
      if(i LESS chars)
        math(EXPR sextet "(${value} >> (18 - 6 * ${i})) & 63")
        string(SUBSTRING "${BASE64_ALPHABET}" ${sextet} 1 c)
        string(APPEND text "${c}")
      else()
        string(APPEND text "=")
      endif()
    endforeach()
    math(EXPR at "${at} + 6")
  endwhile()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Replaces the one occurrence of old in var by new; anything else is a page
# this script no longer understands.
function(replace_once var old new)
  string(FIND "${${var}}" "${old}" first)
  string(FIND "${${var}}" "${old}" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "single_file.cmake: expected exactly one \"${old}\" in the page")
  endif()
  string(REPLACE "${old}" "${new}" replaced "${${var}}")
  set(${var} "${replaced}" PARENT_SCOPE)
endfunction()

# A module as a function scope that returns what it exports; its imports
# become names taken from the modules before it. Imports are written as
# import { a, b } from './module.js'; exports as "export function|const|let".
function(module_as_scope file out)
  get_filename_component(base "${file}" NAME_WE)
  file(READ "${SITE}/${file}" text)
  string(REGEX MATCHALL "\nexport (async function|function|const|let) [A-Za-z0-9_$]+" declared "\n${text}")
  set(names "")
  foreach(declaration IN LISTS declared)
    string(REGEX REPLACE ".* " "" name "${declaration}")
    list(APPEND names "${name}")
  endforeach()
  list(JOIN names ", " exported)
  string(REGEX REPLACE "\nexport " "\n" text "\n${text}")
  string(REGEX REPLACE "\nimport {([^}]*)} from '\\./([A-Za-z0-9_]+)\\.js';" "\nconst {\\1} = module_\\2;" text "${text}")
  string(FIND "${text}" "\nimport " left)
  string(FIND "${text}" "\nexport " left_export)
  if(NOT left EQUAL -1 OR NOT left_export EQUAL -1)
    message(FATAL_ERROR "single_file.cmake: ${file} has an import or export this script does not join")
  endif()
  set(${out} "const module_${base} = (() => {${text}\nreturn { ${exported} };\n})();\n" PARENT_SCOPE)
endfunction()

file(READ "${SITE}/index.html" page)
file(READ "${SITE}/tvk_hex.wasm" wasm_hex HEX)

# The script's own function scope keeps the modules' names out of the
# window, and strict mode keeps the modules' semantics.
string(REPLACE "," ";" modules "${MODULES}")
set(script "(() => {\n'use strict';\n")
foreach(module IN LISTS modules)
  module_as_scope("${module}" scope)
  string(APPEND script "${scope}")
endforeach()
string(APPEND script "})();\n")
string(TOLOWER "${script}" lower)
foreach(cut "</script" "<!--")
  string(FIND "${lower}" "${cut}" found)
  if(NOT found EQUAL -1)
    message(FATAL_ERROR "single_file.cmake: the script holds \"${cut}\", which would end it inline")
  endif()
endforeach()

hex_to_base64("${wasm_hex}" wasm_base64)
string(SHA256 script_digest "${script}")
hex_to_base64("${script_digest}" script_hash)

replace_once(page "script-src 'self'" "script-src 'sha256-${script_hash}'")
replace_once(page "<link rel=\"manifest\" href=\"manifest.webmanifest\">\n" "")
replace_once(page "<script type=\"module\" src=\"page.js\"></script>"
  "<script type=\"application/octet-stream\" id=\"tvk-wasm\">${wasm_base64}</script>\n<script>${script}</script>")
file(WRITE "${OUTPUT}" "${page}")
