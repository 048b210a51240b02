# The text effect lays out with installed fonts (the installed-font cache of the assets),
# rasterises with FreeType and composites on the data-parallel pool.
find_package(Freetype REQUIRED)
set(QV_FAMILY_DEPS qv_effects_transform qv_effects_runtime qv_assets qv_logging qv_base
    Freetype::Freetype)
