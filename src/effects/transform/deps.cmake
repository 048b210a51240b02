# The crop, resolution and translate modules run rows on the effect runtime's pool and the
# crop pass of the GPU layer.
set(QV_FAMILY_DEPS qv_effects_runtime qv_gpu qv_pixel)
