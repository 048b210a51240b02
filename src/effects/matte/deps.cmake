# The keyers run the shared per-pixel program and the GPU matte feather first, and their
# CPU kernels on the data-parallel pool otherwise.
set(QV_FAMILY_DEPS qv_effects_runtime qv_gpu)
