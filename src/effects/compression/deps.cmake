# The compression record (glitch family), the CPU runtime and the JPEG codec.
pkg_check_modules(QV_COMPRESSION_JPEG REQUIRED IMPORTED_TARGET libjpeg)
set(QV_FAMILY_DEPS qv_effects_glitch qv_effects_runtime PkgConfig::QV_COMPRESSION_JPEG)
