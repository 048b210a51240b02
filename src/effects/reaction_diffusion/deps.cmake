find_package(fmt REQUIRED)
set(QV_FAMILY_DEPS qv_effects_color_stops qv_effects_runtime fmt::fmt)
