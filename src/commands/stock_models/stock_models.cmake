# The outside 3D-model library's addresses, settings of the build (never entered by the
# user), and its HTTP client. Included from src/commands/CMakeLists.txt.
find_package(CURL REQUIRED)
set(QV_MODEL_LIBRARY_API_BASE "https://api.polyhaven.com/" CACHE STRING
  "API base URL of the outside 3D-model library (https, ends with a slash)")
set(QV_MODEL_LIBRARY_THUMBNAIL_BASE "https://cdn.polyhaven.com" CACHE STRING
  "Thumbnail base URL of the outside 3D-model library")
set(QV_MODEL_LIBRARY_FILE_HOST "dl.polyhaven.org" CACHE STRING
  "Host name the outside 3D-model library's files are downloaded from")
set(QV_PRODUCT_WEB_ADDRESS "https://quorvane.app" CACHE STRING
  "The product's web address, named in the User-Agent of outside requests")
target_link_libraries(qv_commands PRIVATE CURL::libcurl)
set_source_files_properties("${CMAKE_CURRENT_LIST_DIR}/model_library.cpp" PROPERTIES
  COMPILE_DEFINITIONS
  "QV_MODEL_LIBRARY_API_BASE=\"${QV_MODEL_LIBRARY_API_BASE}\";QV_MODEL_LIBRARY_THUMBNAIL_BASE=\"${QV_MODEL_LIBRARY_THUMBNAIL_BASE}\";QV_MODEL_LIBRARY_FILE_HOST=\"${QV_MODEL_LIBRARY_FILE_HOST}\";QV_PRODUCT_WEB_ADDRESS=\"${QV_PRODUCT_WEB_ADDRESS}\"")
