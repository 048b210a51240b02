# The shared CPU effect runtime and the colour-text reader.
set(QV_FAMILY_DEPS qv_effects_runtime qv_base)
