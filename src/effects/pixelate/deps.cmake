# Pixelate computes block colours and fills rows on the data-parallel pool.
set(QV_FAMILY_DEPS qv_effects_runtime qv_logging qv_gpu)
