# Turns one binary file into a C++ source that defines
#   extern const unsigned char <SYMBOL>[];  extern const unsigned int <SYMBOL>Size;
# Run as: cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<name> -P EmbedFile.cmake
if(NOT EXISTS "${INPUT}")
    message(FATAL_ERROR "embedded file not found: ${INPUT}")
endif()
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR byteCount "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Break the array into lines of 32 bytes so compilers and editors stay happy.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.\n"
"extern const unsigned char ${SYMBOL}[];\n"
"extern const unsigned int ${SYMBOL}Size;\n"
"alignas(16) const unsigned char ${SYMBOL}[] = {\n${bytes}\n0x00 };\n"
"const unsigned int ${SYMBOL}Size = ${byteCount};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
