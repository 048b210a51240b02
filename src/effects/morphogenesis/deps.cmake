set(QV_FAMILY_DEPS qv_effects_runtime qv_gpu)
