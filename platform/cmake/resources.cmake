# korvi_add_resource(<target> TYPE <type> ID <id> FILE <file>)
# Compiles the file into the target as resource <type>/<id> (pal::FindResource).
# The generated source goes straight into the target, so the registration is
# never dropped by the linker.
function(korvi_add_resource target)
  cmake_parse_arguments(R "" "TYPE;ID;FILE" "" ${ARGN})
  get_filename_component(input "${R_FILE}" ABSOLUTE)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/resource_${target}_${R_TYPE}_${R_ID}.cpp")
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DTYPE=${R_TYPE} -DID=${R_ID}
            -P ${KORVI_RESOURCE_EMBED_SCRIPT}
    DEPENDS "${input}" ${KORVI_RESOURCE_EMBED_SCRIPT}
    COMMENT "Embedding resource ${R_TYPE}/${R_ID} into ${target}")
  target_sources(${target} PRIVATE "${output}")
endfunction()
