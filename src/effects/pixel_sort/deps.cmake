# The stops of the gradient colouring; the GPU context that the streamline lane's gate asks for.
set(QV_FAMILY_DEPS qv_effects_color_stops qv_gpu)
