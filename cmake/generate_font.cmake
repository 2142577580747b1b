# Turns a gzip-compressed PSF1 console font of 256 glyphs of 8x16 into a C++
# table. Run with -DSOURCE=<font.psf.gz> -DOUTPUT=<file.cpp>.
if(NOT EXISTS "${SOURCE}")
  message(FATAL_ERROR "font source ${SOURCE} is missing (Debian package console-data)")
endif()

get_filename_component(out_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
set(raw "${OUTPUT}.psf")
execute_process(COMMAND gzip -dc "${SOURCE}" OUTPUT_FILE "${raw}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot decompress ${SOURCE}")
endif()

# PSF1 header: magic 36 04, mode, glyph height. Mode bit 0 would mean 512 glyphs.
file(READ "${raw}" header LIMIT 4 HEX)
string(SUBSTRING "${header}" 0 4 magic)
string(SUBSTRING "${header}" 4 2 mode)
string(SUBSTRING "${header}" 6 2 height)
if(NOT magic STREQUAL "3604")
  message(FATAL_ERROR "${SOURCE} is not a PSF1 font")
endif()
math(EXPR mode_bits "0x${mode} & 1")
if(NOT mode_bits EQUAL 0)
  message(FATAL_ERROR "${SOURCE} has 512 glyphs; 256 are expected")
endif()
if(NOT height STREQUAL "10")
  message(FATAL_ERROR "${SOURCE} glyphs are not 16 rows high")
endif()

file(READ "${raw}" glyphs OFFSET 4 LIMIT 4096 HEX)
string(LENGTH "${glyphs}" hex_length)
if(NOT hex_length EQUAL 8192)
  message(FATAL_ERROR "${SOURCE} holds fewer than 256 glyphs")
endif()

set(body "")
foreach(glyph RANGE 255)
  set(line "    {")
  foreach(glyph_row RANGE 15)
    math(EXPR at "(${glyph} * 16 + ${glyph_row}) * 2")
    string(SUBSTRING "${glyphs}" ${at} 2 byte)
    string(APPEND line "0x${byte},")
  endforeach()
  string(APPEND body "${line}},\n")
endforeach()

file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from ${SOURCE}; do not edit.\n"
"#include \"platform/font.h\"\n\n"
"const uint8_t kFont[256][16] = {\n${body}};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
file(REMOVE "${raw}")
