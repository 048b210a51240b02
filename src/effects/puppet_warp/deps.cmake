# The puppet warp renders through its GPU pass; the runtime answers render cancellation.
set(QV_FAMILY_DEPS qv_effects_runtime qv_gpu)
