# The files compiled into the program, included by the CMakeLists of the target
# that embeds them (a custom command's output only builds in its own folder).
# Each becomes a generated source returning its bytes, rebuilt when it changes.
set(BRISKEN_ASSETS_DIR ${CMAKE_CURRENT_LIST_DIR})

function(brisken_embed_asset target input function)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${function}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${BRISKEN_ASSETS_DIR}/${input} -DOUTPUT=${output}
            -DFUNCTION=${function} -P ${BRISKEN_ASSETS_DIR}/embed.cmake
    DEPENDS ${BRISKEN_ASSETS_DIR}/${input} ${BRISKEN_ASSETS_DIR}/embed.cmake
    COMMENT "Embedding assets/${input}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
  set_source_files_properties(${output} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()
