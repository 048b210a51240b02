# The shipped beat models (tools/beat_models/beat-this, written by make_beat_models.py) are
# copied into models/beat-this of the resource folder, the executables' folder, whenever
# anything that links the audio area is built.
set(QV_BEAT_MODEL_FILES beat-this-final0.onnx beat-this-small1.onnx)
set(qv_beat_model_source "${PROJECT_SOURCE_DIR}/tools/beat_models/beat-this")
set(qv_beat_model_dest "${PROJECT_BINARY_DIR}/src/app/models/beat-this")
set(qv_beat_model_outputs)
foreach(file IN LISTS QV_BEAT_MODEL_FILES)
  add_custom_command(OUTPUT "${qv_beat_model_dest}/${file}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${qv_beat_model_dest}"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${qv_beat_model_source}/${file}"
            "${qv_beat_model_dest}/${file}"
    DEPENDS "${qv_beat_model_source}/${file}"
    COMMENT "Installing the beat model ${file}")
  list(APPEND qv_beat_model_outputs "${qv_beat_model_dest}/${file}")
endforeach()
add_custom_target(qv_beat_models ALL DEPENDS ${qv_beat_model_outputs})
add_dependencies(qv_audio qv_beat_models)
