// The five plain functions that libquorvane-camera.so exports, for a process that loads the
// library at run time (dlopen with RTLD_NOW | RTLD_LOCAL, then dlsym of each name).
//
// One process at a time is the camera's frame source. It creates the camera with a fixed size
// and frame rate, sends BGR24 frames of that size, may ask whether a video application is
// receiving, and deletes the camera when done. Every function reports failure only as a null
// handle or false, never throws, and ignores a null, stale or foreign handle. A handle must
// not be deleted while another call with it is still running.
//
// This header declares the functions and the pointer types for dlsym; it needs nothing else of
// the library and links nothing.
#pragma once

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The camera handle: opaque, null means no camera.
typedef void* FramewellCameraHandle;

// Width and height 4 to 16384 and multiples of 4, frame rate in frames per second, not
// negative (0 is allowed). Null when the arguments are refused, when another camera exists in
// this process, when the channel is held by a sender or a receiver in any process, or on a
// system failure.
FramewellCameraHandle fwCreateCamera(int width, int height, float framerate);

// Deactivates the channel (waiting receivers see the sender gone) and frees the camera.
// Does nothing for a null, stale or already deleted handle.
void fwDeleteCamera(FramewellCameraHandle camera);

// Copies one image of width x height x 3 bytes, BGR24 (blue, green, red per pixel), rows top
// to bottom without padding, into the channel. Does not wait or pace.
void fwSendFrame(FramewellCameraHandle camera, const void* image);

// True while a receiver has the channel open and its heartbeat changed within the last 0.5 s.
bool fwIsConnected(FramewellCameraHandle camera);

// Waits until a receiver is connected: true when one is, false when the timeout in seconds
// passes first (a timeout of 0 or less waits without limit) or the handle is not the camera.
bool fwWaitForConnection(FramewellCameraHandle camera, float timeout);

#ifdef __cplusplus
}
#endif

// The dlsym pointer types, one per export.
typedef FramewellCameraHandle (*FwCreateCameraFn)(int, int, float);
typedef void (*FwDeleteCameraFn)(FramewellCameraHandle);
typedef void (*FwSendFrameFn)(FramewellCameraHandle, const void*);
typedef bool (*FwIsConnectedFn)(FramewellCameraHandle);
typedef bool (*FwWaitForConnectionFn)(FramewellCameraHandle, float);

// The library's file name; the editor loads it from its own folder.
#define FRAMEWELL_LIBRARY_FILE_NAME "libquorvane-camera.so"
