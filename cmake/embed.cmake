# velmo_embed(TARGET MODE SYMBOL FILE): compiles FILE's bytes into TARGET as SYMBOL / SYMBOL_size.
add_executable(velmo-embed ${CMAKE_SOURCE_DIR}/tools/embed.cpp)
target_link_libraries(velmo-embed PRIVATE PkgConfig::BROTLI PkgConfig::GDKPIXBUF)
# The tool runs at build time only; keep sanitizers out of it.
target_compile_options(velmo-embed PRIVATE -fno-sanitize=all)
target_link_options(velmo-embed PRIVATE -fno-sanitize=all)

function(velmo_embed target mode symbol file)
  get_filename_component(_abs ${file} ABSOLUTE)
  set(_out ${VELMO_GENERATED_DIR}/embed_${symbol}.cpp)
  add_custom_command(OUTPUT ${_out}
    COMMAND velmo-embed ${mode} ${symbol} ${_abs} ${_out}
    DEPENDS velmo-embed ${_abs}
    COMMENT "Embedding ${file}")
  target_sources(${target} PRIVATE ${_out})
endfunction()
