# Joins text tables into one file, each introduced by a line "@file <name>" (the name
# relative to the source tree), so one embedded blob carries them all:
#   cmake -DOUTPUT=<file> -DROOT=<source dir> -DINPUTS=<a;b;...> -P PwJoinTables.cmake
set(joined "")
foreach(input ${INPUTS})
    file(READ "${input}" body)
    file(RELATIVE_PATH name "${ROOT}" "${input}")
    string(APPEND joined "@file ${name}\n${body}\n")
endforeach()
file(WRITE "${OUTPUT}.tmp" "${joined}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
