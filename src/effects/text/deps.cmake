# The text effect lays out with installed fonts (the font cache of the asset commands),
# rasterises with FreeType and composites on the data-parallel pool.
find_package(Freetype REQUIRED)
set(QV_FAMILY_DEPS qv_effects_transform qv_effects_runtime qv_commands qv_logging qv_utils
    Freetype::Freetype)
