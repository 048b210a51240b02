# The anisotropic Kuwahara filter runs its tensor and sector stages on the data-parallel pool.
set(QV_FAMILY_DEPS qv_effects_runtime qv_logging qv_base qv_gpu)
