# The shared CPU effect runtime and the image-correction stack of the legacy correction.
set(QV_FAMILY_DEPS qv_effects_runtime qv_effects_image_correction)
