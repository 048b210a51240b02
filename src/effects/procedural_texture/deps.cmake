find_package(fmt REQUIRED)
set(QV_FAMILY_DEPS fmt::fmt)
