find_package(fmt REQUIRED)
set(QV_FAMILY_DEPS qv_effects_color_stops qv_effects_shared qv_effects_gradient_presets fmt::fmt)
