// The orbit view of the 3D model preview: dragging, the wheel and the keys, and the size
// of the rendered frame.

export interface ModelView {
  yaw: number;
  pitch: number;
  distance: number;
}

export const DEFAULT_VIEW: ModelView = { yaw: -28, pitch: 24, distance: 2.7 };

const wrapYaw = (yaw: number) => ((((yaw + 180) % 360) + 360) % 360) - 180;
const clampPitch = (p: number) => Math.min(85, Math.max(-85, p));
const clampDistance = (d: number) => Math.min(8, Math.max(1, d));

export function orbit(v: ModelView, dx: number, dy: number): ModelView {
  return { ...v, yaw: wrapYaw(v.yaw + dx * 0.4), pitch: clampPitch(v.pitch + dy * 0.4) };
}

export function wheel(v: ModelView, deltaY: number): ModelView {
  const d = Math.min(100, Math.max(-100, deltaY));
  return { ...v, distance: clampDistance(v.distance * Math.exp(d * 0.002)) };
}

/** The view after a key, or null when the key does nothing here. */
export function keyView(v: ModelView, key: string): ModelView | null {
  switch (key) {
    case 'ArrowLeft':
      return { ...v, yaw: wrapYaw(v.yaw - 10) };
    case 'ArrowRight':
      return { ...v, yaw: wrapYaw(v.yaw + 10) };
    case 'ArrowUp':
      return { ...v, pitch: clampPitch(v.pitch + 10) };
    case 'ArrowDown':
      return { ...v, pitch: clampPitch(v.pitch - 10) };
    case '+':
    case '=':
      return { ...v, distance: clampDistance(v.distance * 0.85) };
    case '-':
      return { ...v, distance: clampDistance(v.distance * 1.15) };
    case 'Home':
      return { ...DEFAULT_VIEW };
    default:
      return null;
  }
}

/** The frame size: CSS size times min(device pixel ratio, 1024 / larger side), at least 64. */
export function frameSize(cssWidth: number, cssHeight: number, dpr: number): { width: number; height: number } {
  const larger = Math.max(cssWidth, cssHeight, 1);
  const scale = Math.min(dpr > 0 ? dpr : 1, 1024 / larger);
  return { width: Math.max(64, Math.round(cssWidth * scale)), height: Math.max(64, Math.round(cssHeight * scale)) };
}

/** The whole percentage of a download, 0 to 100 (a download may run past the size it announced). */
export function loadedPercent(downloaded: number, total: number): number {
  const percent = Math.floor((downloaded / total) * 100);
  return Number.isFinite(percent) ? Math.min(100, Math.max(0, percent)) : 0;
}

export const INVALID_FRAME = 'Invalid model preview frame.';

/** The frame's pixels when the answer holds exactly width x height x 4 bytes. */
export function checkedFrame(answer: ArrayBuffer | ArrayBufferView, width: number, height: number): Uint8ClampedArray {
  const bytes = answer instanceof ArrayBuffer ? new Uint8Array(answer) : new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
  if (bytes.byteLength !== width * height * 4) throw new Error(INVALID_FRAME);
  return new Uint8ClampedArray(bytes.buffer, bytes.byteOffset, bytes.byteLength);
}
