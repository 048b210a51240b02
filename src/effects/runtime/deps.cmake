# The data-parallel pool (oneTBB) that runs every CPU kernel's row blocks.
find_package(TBB REQUIRED)

# The monospace font compiled into the program (Debian fonts-dejavu-core), rasterised with
# FreeType. The font's bytes become a generated source at build time.
find_package(Freetype REQUIRED)
set(QV_MONO_FONT_FILE "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
    CACHE FILEPATH "TrueType file of DejaVu Sans Mono (Book) compiled into the program")
if(NOT EXISTS "${QV_MONO_FONT_FILE}")
  message(FATAL_ERROR "${QV_MONO_FONT_FILE} is missing (Debian package fonts-dejavu-core)")
endif()
set(qv_mono_font_cpp "${CMAKE_CURRENT_BINARY_DIR}/runtime/embedded_mono_font.generated.cpp")
add_custom_command(
  OUTPUT "${qv_mono_font_cpp}"
  COMMAND "${CMAKE_COMMAND}" -DINPUT=${QV_MONO_FONT_FILE} -DOUTPUT=${qv_mono_font_cpp}
          -DSYMBOL=kEmbeddedMonoFont -P "${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake"
  DEPENDS "${QV_MONO_FONT_FILE}" "${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake"
  COMMENT "Embedding DejaVu Sans Mono"
  VERBATIM)
add_library(qv_embedded_mono_font STATIC "${qv_mono_font_cpp}")

set(QV_FAMILY_DEPS TBB::tbb qv_logging qv_pixel Freetype::Freetype qv_embedded_mono_font)
