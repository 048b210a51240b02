# Field resolution builds its masks with the mask pipeline and keeps resident fields on the
# GPU.
set(QV_FAMILY_DEPS qv_effects_mask qv_gpu qv_base)
