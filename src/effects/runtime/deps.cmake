# The data-parallel pool (oneTBB) that runs every CPU kernel's row blocks.
find_package(TBB REQUIRED)
set(QV_FAMILY_DEPS TBB::tbb qv_logging)
