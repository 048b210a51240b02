# The preset demo photographs, generated at build time and compiled into qv_commands as data.
# Included from src/commands/CMakeLists.txt after the area's library is declared.
pkg_check_modules(QV_DEMO_PHOTO_LIBS REQUIRED IMPORTED_TARGET libjpeg lcms2 libpng16)

add_executable(qv_demo_photos "${PROJECT_SOURCE_DIR}/tools/demo_photos/demo_photos.cpp")
target_compile_options(qv_demo_photos PRIVATE ${QV_WARNINGS} -O2 -fno-sanitize=all)
target_link_options(qv_demo_photos PRIVATE -fno-sanitize=all)
target_link_libraries(qv_demo_photos PRIVATE PkgConfig::QV_DEMO_PHOTO_LIBS Threads::Threads)

set(qv_demo_photo_dir "${CMAKE_CURRENT_BINARY_DIR}/demo-photos")
set(qv_demo_photo_cpp "${CMAKE_CURRENT_BINARY_DIR}/demo_photos.generated.cpp")
add_custom_command(
  OUTPUT "${qv_demo_photo_cpp}"
  COMMAND $<TARGET_FILE:qv_demo_photos> "${qv_demo_photo_dir}" "${qv_demo_photo_cpp}"
  DEPENDS qv_demo_photos
  COMMENT "Painting the preset demo photographs"
  VERBATIM)
target_sources(qv_commands PRIVATE "${qv_demo_photo_cpp}")
