# The shared CPU effect runtime (row blocks on the data-parallel pool, pixel helpers).
set(QV_FAMILY_DEPS qv_effects_runtime)
