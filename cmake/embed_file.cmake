# Build-time step that compiles the bytes of one file into the program:
#   cmake -DINPUT=<file> -DOUTPUT=<generated .cpp> -DSYMBOL=<name> [-DNAMESPACE=<ns>]
#         -P embed_file.cmake
# The generated source defines, in namespace NAMESPACE (quorvane::effects::runtime when it is
# not given),
#   const uint8_t <SYMBOL>[];  const size_t <SYMBOL>_size;
# It is written beside its final name first and then renamed, so a failed step leaves no
# half-written source behind.
foreach(var INPUT OUTPUT SYMBOL)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_file.cmake: ${var} is not set")
  endif()
endforeach()
if(NOT EXISTS "${INPUT}")
  message(FATAL_ERROR "embed_file.cmake: ${INPUT} does not exist")
endif()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
if(byte_count EQUAL 0)
  message(FATAL_ERROR "embed_file.cmake: ${INPUT} is empty")
endif()

# 32 bytes a line.
string(REPEAT "[0-9a-f]" 64 line_pattern)
string(REGEX REPLACE "(${line_pattern})" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")

if(NOT DEFINED NAMESPACE)
  set(NAMESPACE "quorvane::effects::runtime")
endif()

get_filename_component(input_name "${INPUT}" NAME)
set(code "// Generated at build time from ${input_name} (${byte_count} bytes). Do not edit.\n")
string(APPEND code "#include <cstddef>\n#include <cstdint>\n\n")
string(APPEND code "namespace ${NAMESPACE} {\n\n")
string(APPEND code "extern const uint8_t ${SYMBOL}[];\nextern const size_t ${SYMBOL}_size;\n\n")
string(APPEND code "alignas(16) const uint8_t ${SYMBOL}[] = {\n${body}\n};\n")
string(APPEND code "const size_t ${SYMBOL}_size = ${byte_count};\n\n")
string(APPEND code "}  // namespace ${NAMESPACE}\n")

file(WRITE "${OUTPUT}.part" "${code}")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
