# The displacement kernel runs its rows on the effect runtime's pool.
set(QV_FAMILY_DEPS qv_effects_runtime qv_gpu qv_effects_distortion)
