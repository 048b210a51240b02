# The Droste spiral reads its record from the tiny planet family and shares its sampling.
set(QV_FAMILY_DEPS qv_effects_tiny_planet qv_effects_runtime qv_gpu)
