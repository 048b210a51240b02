# The stops and table of the gradient colouring; the GPU context and the GPU sorts; the
# data-parallel pool and progress ranges of the CPU runtime; the debug events of the path modes.
set(QV_FAMILY_DEPS qv_effects_color_stops qv_gpu qv_effects_runtime qv_logging)
