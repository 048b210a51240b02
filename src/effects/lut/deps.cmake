set(QV_FAMILY_DEPS qv_base)
