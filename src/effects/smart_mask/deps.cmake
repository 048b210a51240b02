# The render-time matte runs the smart mask models of qv_smart_mask; MD5 keys from OpenSSL.
find_package(OpenSSL REQUIRED)
set(QV_FAMILY_DEPS qv_effects_shared qv_effects_runtime qv_assets qv_pixel qv_logging qv_smart_mask
  OpenSSL::Crypto)
