find_package(fmt REQUIRED)
find_package(TBB REQUIRED)
set(QV_FAMILY_DEPS qv_gpu qv_assets qv_records qv_logging qv_base qv_pixel fmt::fmt TBB::tbb)
