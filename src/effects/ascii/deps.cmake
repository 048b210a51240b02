# The ASCII effect rasterises its glyph atlas from the compiled-in monospace font or an
# installed font of the ramp's script, and runs its cell kernels on the data-parallel pool.
set(QV_FAMILY_DEPS qv_effects_runtime qv_assets qv_base qv_logging qv_gpu)
