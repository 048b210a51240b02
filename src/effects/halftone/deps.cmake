# The CPU runtime (frame checks) and the shared colour-text reader.
set(QV_FAMILY_DEPS qv_effects_runtime qv_base)
