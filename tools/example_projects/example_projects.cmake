# The built-in example projects. qv_build_example_projects draws their pictures, encodes
# their videos with FFmpeg and writes one project archive per manifest under
# tools/example_projects/manifests; the generated source embeds the archives into
# qv_commands. Everything reruns only when a manifest, an SVG source or the tool changes.
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json REQUIRED)
pkg_check_modules(QV_EXAMPLES_LIBZIP REQUIRED IMPORTED_TARGET libzip)
find_program(QV_FFMPEG ffmpeg REQUIRED)

set(qv_examples_src "${PROJECT_SOURCE_DIR}/tools/example_projects")
set(qv_examples_out "${CMAKE_CURRENT_BINARY_DIR}/example-projects")
set(qv_examples_cpp "${CMAKE_CURRENT_BINARY_DIR}/example_archives.generated.cpp")
file(GLOB qv_examples_manifests CONFIGURE_DEPENDS "${qv_examples_src}/manifests/*.json")
file(GLOB qv_examples_svgs CONFIGURE_DEPENDS "${qv_examples_src}/svg/*.svg")
set(qv_examples_archives)
foreach(manifest IN LISTS qv_examples_manifests)
  get_filename_component(stem "${manifest}" NAME_WE)
  string(REGEX REPLACE "^[0-9]+-" "" example_id "${stem}")
  list(APPEND qv_examples_archives "${qv_examples_out}/${example_id}.qvane")
endforeach()

add_executable(qv_build_example_projects "${qv_examples_src}/build_example_projects.cpp")
target_compile_options(qv_build_example_projects PRIVATE ${QV_WARNINGS})
# A build step, not product code: it runs at full speed even in sanitizer builds.
if(QV_SANITIZE OR QV_FUZZ)
  target_compile_options(qv_build_example_projects PRIVATE -fno-sanitize=all -O2)
  target_link_options(qv_build_example_projects PRIVATE -fno-sanitize=all)
endif()
target_link_libraries(qv_build_example_projects PRIVATE PNG::PNG JPEG::JPEG OpenSSL::Crypto
  nlohmann_json::nlohmann_json PkgConfig::QV_EXAMPLES_LIBZIP)

add_custom_command(
  OUTPUT "${qv_examples_cpp}" ${qv_examples_archives}
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:qv_build_example_projects> "${qv_examples_src}/manifests"
          "${qv_examples_src}/svg" "${QV_FFMPEG}" "${qv_examples_out}" "${qv_examples_cpp}"
  DEPENDS qv_build_example_projects ${qv_examples_manifests} ${qv_examples_svgs}
  COMMENT "Building the example projects"
  VERBATIM)

target_sources(qv_commands PRIVATE "${qv_examples_cpp}")
# Only an assembler directive and a small table: nothing to optimise.
set_source_files_properties("${qv_examples_cpp}" PROPERTIES COMPILE_OPTIONS "-O0;-g0")
