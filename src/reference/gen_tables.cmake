# Turns the table the page and the program share (web/tables.json) into the
# C++ header of the knob table and the named setting keys, so the two sides
# cannot drift. The page imports the same JSON file directly.
#
#   cmake -DTABLE=tables.json -DHEADER=reference/shared_tables.h -P gen_tables.cmake
#
# The table: {"knobs": [{"field": 14, "name": "FinalDriveDb", "key": "finalDriveDb",
#                        "label": "Final drive (dB)", "lowest": -40, "highest": 40,
#                        "default": 0}, ...],
#             "settings": [{"key": "station.callsign", "draft": "callsign",
#                           "kind": "callsign"}, ...]}
# Knob fields run from 14 upward without a gap; knob and setting keys are
# distinct; every number is a plain decimal.
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/write_if_changed.cmake)

# A JSON number as a float initialiser: integers stay integers (exact in a
# float), anything with a fraction gets the float suffix.
function(float_literal value out)
  if(value MATCHES "^-?[0-9]+$")
    set(${out} "${value}" PARENT_SCOPE)
  elseif(value MATCHES "^-?[0-9]+\\.[0-9]+$")
    set(${out} "${value}f" PARENT_SCOPE)
  else()
    message(FATAL_ERROR "gen_tables: ${TABLE}: ${value} is not a plain decimal number")
  endif()
endfunction()

if(NOT TABLE OR NOT HEADER)
  message(FATAL_ERROR "gen_tables: TABLE and HEADER are required")
endif()
file(READ "${TABLE}" json)

string(JSON knob_count ERROR_VARIABLE err LENGTH "${json}" knobs)
if(err)
  message(FATAL_ERROR "gen_tables: ${TABLE}: no \"knobs\" list: ${err}")
endif()
string(JSON setting_count ERROR_VARIABLE err LENGTH "${json}" settings)
if(err)
  message(FATAL_ERROR "gen_tables: ${TABLE}: no \"settings\" list: ${err}")
endif()

if(knob_count EQUAL 0 OR setting_count EQUAL 0)
  message(FATAL_ERROR "gen_tables: ${TABLE}: the \"knobs\" and \"settings\" lists may not be empty")
endif()

set(seen "")
set(knob_rows "")
math(EXPR last "${knob_count} - 1")
foreach(i RANGE ${last})
  foreach(member field name key label lowest highest default)
    string(JSON ${member} ERROR_VARIABLE err GET "${json}" knobs ${i} ${member})
    if(err)
      message(FATAL_ERROR "gen_tables: ${TABLE}: knob ${i}: no \"${member}\"")
    endif()
  endforeach()
  math(EXPR want "14 + ${i}")
  if(NOT field EQUAL want)
    message(FATAL_ERROR "gen_tables: ${TABLE}: knob ${i} (${key}) has field ${field}, expected ${want}")
  endif()
  if(NOT name MATCHES "^[A-Za-z][A-Za-z0-9]*$" OR NOT key MATCHES "^[A-Za-z][A-Za-z0-9]*$")
    message(FATAL_ERROR "gen_tables: ${TABLE}: knob ${i}: name and key must be identifiers")
  endif()
  if(label MATCHES "[\"\\\\]")
    message(FATAL_ERROR "gen_tables: ${TABLE}: knob ${i}: the label may not hold a quote or backslash")
  endif()
  # A knob is kept in the settings map as rf.<key>, beside the named keys.
  if(" rf.${key} " IN_LIST seen)
    message(FATAL_ERROR "gen_tables: ${TABLE}: knob key ${key} is listed twice")
  endif()
  list(APPEND seen " rf.${key} ")
  float_literal("${lowest}" lo)
  float_literal("${highest}" hi)
  float_literal("${default}" def)
  string(APPEND knob_rows "    {${i}, ${field}, \"${name}\", \"${key}\", \"${label}\", ${lo}, ${hi}, ${def}},\n")
endforeach()

set(setting_rows "")
math(EXPR last "${setting_count} - 1")
foreach(i RANGE ${last})
  string(JSON key GET "${json}" settings ${i} key)
  if(NOT key MATCHES "^[a-z]+\\.[A-Za-z]+$")
    message(FATAL_ERROR "gen_tables: ${TABLE}: setting ${i}: \"${key}\" is not a <group>.<name> key")
  endif()
  if(" ${key} " IN_LIST seen)
    message(FATAL_ERROR "gen_tables: ${TABLE}: setting key ${key} is listed twice")
  endif()
  list(APPEND seen " ${key} ")
  string(APPEND setting_rows "    \"${key}\",\n")
endforeach()

set(out "// Generated from ${TABLE} by gen_tables.cmake: edit the table, not this file.\n")
string(APPEND out "#pragma once\n\n#include <array>\n#include <string_view>\n\n#include \"reference/knobs.h\"\n\n")
string(APPEND out "namespace tarvo::shared_tables {\n\n")
string(APPEND out "// The knobs in field order.\n")
string(APPEND out "inline constexpr std::array<KnobInfo, ${knob_count}> kKnobs{{\n${knob_rows}}};\n")
string(APPEND out "static_assert(kKnobs.size() == kKnobCount, \"the knob table and kKnobCount disagree\");\n\n")
string(APPEND out "// The named keys of the transmit form's settings map (the knobs' keys come on top).\n")
string(APPEND out "inline constexpr std::array<std::string_view, ${setting_count}> kNamedSettingKeys{{\n${setting_rows}}};\n\n")
string(APPEND out "}  // namespace tarvo::shared_tables\n")
write_if_changed("${HEADER}" "${out}")
