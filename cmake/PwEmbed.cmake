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
