# The stops of the gradient colouring; the GPU context that the streamline lane's gate asks
# for; the data-parallel pool and progress ranges of the CPU runtime; the built-in palettes.
set(QV_FAMILY_DEPS qv_effects_color_stops qv_gpu qv_effects_runtime qv_effects_shared)
