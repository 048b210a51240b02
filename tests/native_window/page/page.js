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

window.nativeCanvas = {
  setEnabled: (enabled) => invoke("set_native_present_enabled", { enabled }),
  lifecycle: () => invoke("get_native_present_lifecycle"),
  async show(session) {
    await invoke("set_native_present_viewport", {
      payload: {
        surfaceX: 100, surfaceY: 80, surfaceWidth: WIDTH, surfaceHeight: HEIGHT,
        x: 0, y: 0, width: WIDTH, height: HEIGHT, devicePixelRatio: 1,
        checkerA: [1, 1, 1, 1], checkerB: [0, 0, 0, 1], checkerCell: 16,
        background: [0, 0, 1, 1], gridColor: [0, 0, 0, 0], gridSpacing: 100, gridLineWidth: 0,
      },
      expectedSession: session,
      handoffNonce: HANDOFF,
    });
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
