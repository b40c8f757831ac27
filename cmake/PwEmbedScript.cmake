# Turns one file into a C++ source that defines it as a byte array (with a trailing 0
# that the size does not count), optionally inside a namespace:
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<name> [-DNAMESPACE=<ns>] -P PwEmbedScript.cmake
# defines  const unsigned char <SYMBOL>[];  const std::size_t <SYMBOL>Size;
if(NOT EXISTS "${INPUT}")
    message(FATAL_ERROR "embedded file not found: ${INPUT}")
endif()
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR byteCount "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Lines of 32 bytes keep compilers and editors happy.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
set(open "")
set(close "")
if(NAMESPACE)
    set(open "namespace ${NAMESPACE}\n{\n")
    set(close "}\n")
endif()
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.\n#include <cstddef>\n\n${open}"
"extern const unsigned char ${SYMBOL}[];\n"
"extern const std::size_t ${SYMBOL}Size;\n"
"alignas(16) const unsigned char ${SYMBOL}[] = {\n${bytes}\n0x00 };\n"
"const std::size_t ${SYMBOL}Size = ${byteCount};\n${close}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
