# Writes a program's man page from what its --help prints, so that every option it has is in the
# page without anyone copying it there:
#   cmake -DPROGRAM=... -DTEMPLATE=X.N.in -DVERSION=... -DGZIP=... -DOUTPUT=X.N.gz -P ManPage.cmake
# The template gives the fixed sections and @SYNOPSIS@ / @HELP@ where the --help text goes.
#
# How --help is read: "usage: PROGRAM ARGS" is the synopsis; "  TAG  text" (two spaces in) is one
# entry; a line indented further goes on with the entry above; "words:" at the margin starts a
# section of its own (entries before any such line are the OPTIONS); any other line is a paragraph.

foreach(var PROGRAM TEMPLATE VERSION GZIP OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ManPage.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(
  COMMAND ${PROGRAM} --help
  OUTPUT_VARIABLE help
  ERROR_VARIABLE help_errors
  RESULT_VARIABLE help_result)
if(NOT help_result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed (${help_result}): ${help_errors}")
endif()

# Text as roff reads it literally: backslashes and hyphens escaped, and never a control line.
function(roff_escape out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(SYNOPSIS "")
set(HELP "")
set(in_section FALSE)
# Line by line by hand rather than as a CMake list, which would split at any ';' of the text.
set(rest "${help}")
while(NOT rest STREQUAL "")
  string(FIND "${rest}" "\n" newline)
  if(newline EQUAL -1)
    set(line "${rest}")
    set(rest "")
  else()
    string(SUBSTRING "${rest}" 0 ${newline} line)
    math(EXPR next "${newline} + 1")
    string(SUBSTRING "${rest}" ${next} -1 rest)
  endif()
  string(REGEX REPLACE "[ \t\r]+$" "" line "${line}")

  if(line STREQUAL "")
    continue()
  elseif(SYNOPSIS STREQUAL "" AND line MATCHES "^usage: ([^ ]+)(.*)$")
    set(args "${CMAKE_MATCH_2}")
    roff_escape(name "${CMAKE_MATCH_1}")
    roff_escape(args "${args}")
    set(SYNOPSIS "\\fB${name}\\fR${args}")
  elseif(line MATCHES "^   +(.*)$")
    roff_escape(text "${CMAKE_MATCH_1}")
    string(APPEND HELP "\\&${text}\n")
  elseif(line MATCHES "^  (.*)$")
    set(body "${CMAKE_MATCH_1}")
    if(NOT in_section)
      string(APPEND HELP ".SH OPTIONS\n")
      set(in_section TRUE)
    endif()
    string(FIND "${body}" "  " gap)
    if(gap EQUAL -1)
      set(tag "${body}")
      set(text "")
    else()
      string(SUBSTRING "${body}" 0 ${gap} tag)
      string(SUBSTRING "${body}" ${gap} -1 text)
      string(STRIP "${text}" text)
    endif()
    roff_escape(tag "${tag}")
    string(APPEND HELP ".TP\n\\fB${tag}\\fR\n")
    if(NOT text STREQUAL "")
      roff_escape(text "${text}")
      string(APPEND HELP "\\&${text}\n")
    endif()
  elseif(line MATCHES "^([^ ].*):$")
    string(TOUPPER "${CMAKE_MATCH_1}" heading)
    roff_escape(heading "${heading}")
    string(APPEND HELP ".SH ${heading}\n")
    set(in_section TRUE)
  else()
    roff_escape(text "${line}")
    string(APPEND HELP ".PP\n\\&${text}\n")
  endif()
endwhile()
if(SYNOPSIS STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help printed no 'usage:' line")
endif()
string(REGEX REPLACE "\n$" "" HELP "${HELP}")

# Compressed without a name or a time in it, so that the same help gives the same bytes.
set(plain "${OUTPUT}.roff")
configure_file(${TEMPLATE} ${plain} @ONLY)
execute_process(
  COMMAND ${GZIP} -9 -n -c ${plain}
  OUTPUT_FILE ${OUTPUT}
  RESULT_VARIABLE gzip_result)
if(NOT gzip_result EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "gzip failed (${gzip_result})")
endif()
