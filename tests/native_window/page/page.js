// The page side of the native canvas: switching native presentation, the canvas's place on
// the window surface, and one 640 x 360 frame whose left half is opaque green and whose right
// half is fully transparent, so that the checkerboard shows through there. Also the main
// window's switch of the Canvas Output.
import { invoke, listen } from "/bridge.js";

const WIDTH = 640;
const HEIGHT = 360;
const HANDOFF = 1;

function frameBody() {
  const body = new Uint8Array(9 + WIDTH * HEIGHT * 4);
  const view = new DataView(body.buffer);
  view.setUint32(0, WIDTH, true);
  view.setUint32(4, HEIGHT, true);
  body[8] = 0; // sRGB
  for (let y = 0; y < HEIGHT; ++y) {
    for (let x = 0; x < WIDTH / 2; ++x) {
      const i = 9 + (y * WIDTH + x) * 4;
      body[i + 1] = 255;
      body[i + 3] = 255;
    }
  }
  return body;
}

// The canvas's place on the window surface, for the session's current hand-off.
function placeCanvas(session) {
  return invoke("set_native_present_viewport", {
    payload: {
      surfaceX: 100, surfaceY: 80, surfaceWidth: WIDTH, surfaceHeight: HEIGHT,
      x: 0, y: 0, width: WIDTH, height: HEIGHT, devicePixelRatio: 1,
      checkerA: [1, 1, 1, 1], checkerB: [0, 0, 0, 1], checkerCell: 16,
      background: [0, 0, 1, 1], gridColor: [0, 0, 0, 0], gridSpacing: 100, gridLineWidth: 0,
    },
    expectedSession: session,
    handoffNonce: HANDOFF,
  });
}

window.nativeCanvas = {
  setEnabled: (enabled) => invoke("set_native_present_enabled", { enabled }),
  lifecycle: () => invoke("get_native_present_lifecycle"),
  async show(session) {
    await placeCanvas(session);
    await invoke("native_present_frame", frameBody(), {
      headers: {
        "x-quorvane-native-present-session": String(session),
        "x-quorvane-native-present-handoff-nonce": String(HANDOFF),
      },
    });
  },
};

// The main window's switch of the Canvas Output, and every lifecycle state it was told.
const outputStates = [];
listen("quorvane:realtime-output-state", (e) => outputStates.push(e.payload));
window.canvasOutput = {
  states: outputStates,
  setEnabled: (enabled) => invoke("set_realtime_output_enabled", { enabled }),
};

// Live playback on the native canvas: every frame report the main window hears is settled as
// the editor canvas does once it drew the frame, and kept with the settlement's answer. A run
// may drive its stack from live audio: `audio` gives the project's tracks, the live audio
// program and the token of the capture session the run arms with. `options` may set the
// run's `targetFps` (30 without), switch the native presenter's diagnostics capture on,
// reset, before the run is prepared (`diagnostics`), and keep the loaded image instead of
// loading `path` again (`keepImage`).
const liveFrames = [];
const liveSettlements = [];
const liveStops = [];
// A native run tells of the frames drawn while a settlement was pending in the settlement's
// answer ("nextFrame"), which is settled in turn; each report is settled once.
const settledSequences = new Map();
listen("live-render-pump-frame", async (e) => {
  for (let report = e.payload; report; ) {
    if (report.sequence <= (settledSequences.get(report.runId) ?? 0)) return;
    settledSequences.set(report.runId, report.sequence);
    liveFrames.push(report);
    const settled = await invoke("settle_live_render_pump_presentation", {
      runId: report.runId, sequence: report.sequence, disposition: "presented",
    });
    liveSettlements.push(settled);
    report = settled ? settled.nextFrame : null;
  }
});
listen("live-render-pump-stopped", (e) => liveStops.push(e.payload));
window.livePlayback = {
  frames: liveFrames,
  settlements: liveSettlements,
  stops: liveStops,
  async start(path, effects, audio, options) {
    if (!options?.keepImage) await invoke("load_image", { path });
    const lifecycle = await invoke("set_native_present_enabled", { enabled: true });
    await placeCanvas(lifecycle.session);
    if (options?.diagnostics) {
      await invoke("configure_native_present_diagnostics", { enabled: true, reset: true });
    }
    const prepared = await invoke("prepare_live_render_pump", {
      request: {
        project: {
          id: "live", name: "live", duration: 60, frameRate: 30, frameStep: 1,
          tracks: audio ? audio.tracks : [], createdAt: "", updatedAt: "",
        },
        effects, scale: 1, startTimeSeconds: 0, targetFps: options?.targetFps ?? 30,
        nativePresentSession: lifecycle.session, nativePresentEpoch: lifecycle.epoch,
        nativePresentHandoffNonce: HANDOFF,
        ...(audio ? { liveAudioProgram: audio.program } : {}),
      },
    });
    if (!prepared.prepared) return { prepared };
    const armed = await invoke("arm_live_render_pump", {
      runId: prepared.runId, ...(audio ? { captureSessionToken: audio.token } : {}),
    });
    return { prepared, armed };
  },
  stop: () => invoke("stop_live_render_pump", {}),
  status: () => invoke("get_live_render_pump_status"),
  clearImage: () => invoke("clear_image_state"),
  diagnostics: () => invoke("get_native_present_diagnostics"),
  setDiagnostics: (enabled) =>
    invoke("configure_native_present_diagnostics", { enabled, reset: true }),
};

// The live audio session the runs arm with: one input, the device `deviceId`.
window.liveAudio = {
  start: (deviceId, sessionToken) => invoke("start_live_audio", {
    inputs: [{ deviceId, id: "in", gain: 1, muted: false }], files: [], sessionToken,
    tempoGridEnabled: false, controls: {},
  }),
  stop: (sessionToken) => invoke("stop_live_audio", { sessionToken }),
};

// The virtual camera fed by the Canvas Output: its switch and status.
window.camera = {
  setEnabled: (enabled) => invoke("set_virtual_camera_enabled", { enabled }),
  status: () => invoke("get_virtual_camera_status"),
};
