// Leak suppressions of the audio tests. ONNX Runtime (a prebuilt library, not built with the
// sanitizers) keeps allocations of its process-wide environment until exit; only frames of
// that library are named, never ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libonnxruntime.so\n";
}
