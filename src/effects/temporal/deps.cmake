# The temporal kernels run on the data-parallel pool; their GPU programs live in src/gpu/temporal.
set(QV_FAMILY_DEPS qv_effects_runtime qv_gpu qv_base qv_logging)
