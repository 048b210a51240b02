# The brush's scratch and composite passes run on the data-parallel pool.
set(QV_FAMILY_DEPS qv_effects_runtime qv_gpu)
