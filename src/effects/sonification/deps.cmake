set(QV_FAMILY_DEPS qv_effects_runtime qv_gpu qv_video qv_platform qv_logging qv_base)
