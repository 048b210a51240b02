# Compiled-in data of the preset commands: the two catalogue files beside the sources and
# the demo photographs painted at build time. Included from src/commands/CMakeLists.txt.
set(qv_preset_catalog_dir "${CMAKE_CURRENT_LIST_DIR}/catalogs")
set_source_files_properties("${CMAKE_CURRENT_LIST_DIR}/preset_catalog_data.cpp" PROPERTIES
  COMPILE_DEFINITIONS "QV_PRESET_CATALOG_DIR=\"${qv_preset_catalog_dir}\""
  OBJECT_DEPENDS "${qv_preset_catalog_dir}/builtin-presets-1.json;${qv_preset_catalog_dir}/builtin-presets-2.json")
include("${PROJECT_SOURCE_DIR}/tools/demo_photos/demo_photos.cmake")
