# Writes the single-file page from the site: the script inline as a classic
# script (file:// refuses module scripts) and the WebAssembly module in base64.
# cmake -DSITE=<site directory> -DOUTPUT=<page> -P single_file.cmake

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

file(READ "${SITE}/index.html" page)
file(READ "${SITE}/tvk_hex.js" module)
file(READ "${SITE}/tvk_hex.wasm" wasm_hex HEX)

# A classic script has no exports; its own function scope keeps the module's
# names out of the window, and strict mode keeps the module's semantics.
string(REGEX REPLACE "\nexport " "\n" body "\n${module}")
set(script "(() => {\n'use strict';${body}})();\n")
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
replace_once(page "<script type=\"module\" src=\"tvk_hex.js\"></script>"
  "<script type=\"application/octet-stream\" id=\"tvk-wasm\">${wasm_base64}</script>\n<script>${script}</script>")
file(WRITE "${OUTPUT}" "${page}")
