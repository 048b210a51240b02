# Sparkle placement draws from the seeded ChaCha stream of the pixel sort's random numbers.
set(QV_FAMILY_DEPS qv_effects_color_stops qv_effects_pixel_sort qv_effects_runtime qv_logging qv_gpu)
