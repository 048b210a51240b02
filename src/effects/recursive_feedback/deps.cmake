# The feedback steps run on the data-parallel pool; their GPU program lives in
# src/gpu/recursive_feedback.
set(QV_FAMILY_DEPS qv_effects_runtime qv_gpu)
