# The mask pipeline runs its maps and passes on the data-parallel pool (oneTBB) and works on
# the renderer's one-byte masks.
find_package(TBB REQUIRED)
find_package(fmt REQUIRED)
set(QV_FAMILY_DEPS TBB::tbb qv_pixel fmt::fmt)
