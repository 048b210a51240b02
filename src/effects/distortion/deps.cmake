# The distortion warps run their rows on the data-parallel pool of the effect runtime.
set(QV_FAMILY_DEPS qv_effects_runtime qv_gpu)
