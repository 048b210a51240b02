# The seeded generator shared with the pixel sort; the data-parallel row runner.
set(QV_FAMILY_DEPS qv_effects_pixel_sort qv_effects_runtime)
