# pw_embed_file(<out_var> INPUT <file> SYMBOL <name> [NAMESPACE <ns>])
# Adds a build step that compiles <file> in as a byte array (see PwEmbedScript.cmake)
# and appends the generated source to <out_var>.
set(PW_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/PwEmbedScript.cmake")

function(pw_embed_file out_var)
    cmake_parse_arguments(E "" "INPUT;SYMBOL;NAMESPACE" "" ${ARGN})
    set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded/${E_SYMBOL}.cpp")
    add_custom_command(
        OUTPUT "${output}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/embedded"
        COMMAND ${CMAKE_COMMAND} -DINPUT=${E_INPUT} -DOUTPUT=${output} -DSYMBOL=${E_SYMBOL}
                -DNAMESPACE=${E_NAMESPACE} -P "${PW_EMBED_SCRIPT}"
        DEPENDS "${E_INPUT}" "${PW_EMBED_SCRIPT}"
        COMMENT "Embedding ${E_INPUT}"
        VERBATIM)
    set(${out_var} ${${out_var}} "${output}" PARENT_SCOPE)
endfunction()

# pw_embed_panel_tables(<out_var> SYMBOL <name> [NAMESPACE <ns>])
# Joins every panel table (Client/Patchwell/panels/**/*.panel, in sorted order, each
# after a line "@file <path>") into one text in the current binary folder and embeds it
# as pw_embed_file does. The panels, the stand-in art tool and the fake audio server
# each carry the same join; the joined text is <binary folder>/<name>.txt.
function(pw_embed_panel_tables out_var)
    cmake_parse_arguments(E "" "SYMBOL;NAMESPACE" "" ${ARGN})
    file(GLOB_RECURSE tables CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/Client/Patchwell/panels/*.panel)
    list(SORT tables)
    set(joined "${CMAKE_CURRENT_BINARY_DIR}/${E_SYMBOL}.txt")
    add_custom_command(
        OUTPUT "${joined}"
        COMMAND ${CMAKE_COMMAND} -DOUTPUT=${joined} -DROOT=${PROJECT_SOURCE_DIR}
                "-DINPUTS=${tables}" -P ${PROJECT_SOURCE_DIR}/cmake/PwJoinTables.cmake
        DEPENDS ${tables} ${PROJECT_SOURCE_DIR}/cmake/PwJoinTables.cmake
        COMMENT "Joining the panel tables (${E_SYMBOL})"
        VERBATIM)
    set(embedded)
    pw_embed_file(embedded INPUT "${joined}" SYMBOL ${E_SYMBOL} NAMESPACE ${E_NAMESPACE})
    set(${out_var} ${${out_var}} ${embedded} PARENT_SCOPE)
endfunction()
