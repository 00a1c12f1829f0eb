# Writes the manual page from its template, filling in the configuration,
# configuration mistake, notification, exit-status, signal, terminal line and
# --verbose line tables from the README, which is their one source, and the
# version, contact and date of the build:
#   cmake -DREADME=README.md -DTEMPLATE=data/tovrin.1.in -DOUTPUT=tovrin.1 \
#         -DVERSION=0.1.0 "-DCONTACT=name <address>" -P scripts/man_page.cmake
# In the README each table is the first one after its "## Configuration" or
# "## Notifications" heading, or the one that starts with a given header
# row, its cells free of "|"; every row becomes a tagged paragraph. The date
# is today's in UTC, or that of SOURCE_DATE_EPOCH when set, for reproducible
# builds. Texts are never turned into CMake lists: they hold ";".

# Markdown inline text to roff: code spans in bold, and escapes for the
# characters roff reads as its own.
function(roff_text out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "`([^`]*)`" "\\\\fB\\1\\\\fR" text "${text}")
  string(REGEX REPLACE "^([.'])" "\\\\&\\1" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# One table row as a roff paragraph: the first cell as the tag, the last as
# the text; of two middle cells the first is the type, and the last middle
# cell is the default.
function(row_to_roff out row)
  set(cell "([^|]*[^ |])")
  if(row MATCHES "^\\| *${cell} *\\| *${cell} *\\| *${cell} *\\| *${cell} *\\|$")
    set(tag "${CMAKE_MATCH_1}")
    roff_text(type "${CMAKE_MATCH_2}")
    roff_text(default "${CMAKE_MATCH_3}")
    roff_text(meaning "${CMAKE_MATCH_4}")
    set(body "${meaning}.\nType: ${type}.\nDefault: ${default}.")
  elseif(row MATCHES "^\\| *([^|]*[^ |]) *\\| *([^|]*[^ |]) *\\| *([^|]*[^ |]) *\\|$")
    set(tag "${CMAKE_MATCH_1}")
    set(default "${CMAKE_MATCH_2}")
    roff_text(meaning "${CMAKE_MATCH_3}")
    roff_text(default "${default}")
    set(body "${meaning}.\nDefault: ${default}.")
  elseif(row MATCHES "^\\| *([^|]*[^ |]) *\\| *([^|]*[^ |]) *\\|$")
    set(tag "${CMAKE_MATCH_1}")
    roff_text(body "${CMAKE_MATCH_2}.")
  else()
    message(FATAL_ERROR "README: a table row the manual page cannot take: ${row}")
  endif()
  string(REPLACE "..\n" ".\n" body "${body}")
  string(REGEX REPLACE "\\.\\.$" "." body "${body}")
  string(REGEX REPLACE "^`(.*)`$" "\\1" tag "${tag}")
  roff_text(tag "${tag}")
  set(${out} ".TP\n.B ${tag}\n${body}\n" PARENT_SCOPE)
endfunction()

# The rows of the first table after `heading`, without its header and rule.
function(table_to_roff out readme heading)
  string(FIND "${readme}" "\n${heading}\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "README: no section ${heading}")
  endif()
  string(SUBSTRING "${readme}" ${start} -1 rest)
  string(FIND "${rest}" "\n|" table_start)
  if(table_start EQUAL -1)
    message(FATAL_ERROR "README: no table under ${heading}")
  endif()
  math(EXPR table_start "${table_start} + 1")
  string(SUBSTRING "${rest}" ${table_start} -1 rest)
  set(roff "")
  set(row_number 0)
  while(rest MATCHES "^\\|")
    string(FIND "${rest}" "\n" end)
    if(end EQUAL -1)
      set(row "${rest}")
      set(rest "")
    else()
      string(SUBSTRING "${rest}" 0 ${end} row)
      math(EXPR end "${end} + 1")
      string(SUBSTRING "${rest}" ${end} -1 rest)
    endif()
    math(EXPR row_number "${row_number} + 1")
    if(row_number GREATER 2)  # after the header and the rule
      row_to_roff(paragraph "${row}")
      string(APPEND roff "${paragraph}")
    endif()
  endwhile()
  string(REGEX REPLACE "\n$" "" roff "${roff}")
  set(${out} "${roff}" PARENT_SCOPE)
endfunction()

file(READ "${README}" readme)
table_to_roff(CONFIGURATION_TABLE "${readme}" "## Configuration")
table_to_roff(NOTIFICATION_TABLE "${readme}" "## Notifications")
# The other tables, found by their header rows.
table_to_roff(CONFIG_MISTAKE_TABLE "${readme}" "| configuration mistake | meaning |")
table_to_roff(OPTIONS_TABLE "${readme}" "| option | meaning |")
table_to_roff(EXIT_STATUS_TABLE "${readme}" "| exit status | meaning |")
table_to_roff(SIGNAL_TABLE "${readme}" "| signal | effect |")
table_to_roff(TERMINAL_TABLE "${readme}" "| terminal line | when |")
table_to_roff(VERBOSE_TABLE "${readme}" "| --verbose line | when |")
foreach(variable VERSION CONTACT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "man_page.cmake: -D${variable}= is required")
  endif()
endforeach()
string(TIMESTAMP MAN_DATE "%Y-%m-%d" UTC)
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
