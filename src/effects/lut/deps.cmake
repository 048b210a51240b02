# The lookup-table effect: its CPU kernel runs on the data-parallel pool, its pass lives in
# src/gpu/lut.
set(QV_FAMILY_DEPS qv_base qv_effects_runtime qv_gpu qv_logging)
