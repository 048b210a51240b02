# Pixel stretch runs only as its GPU pass.
set(QV_FAMILY_DEPS qv_effects_runtime qv_gpu)
