// Live capture sessions, one per layer: a camera through the web view's media devices, or a
// screen or window through the native desktop capture; frames, the watchdog and stopping.
import { create } from 'zustand';
import { Channel, invoke } from '../../../bridge';
import { setLiveCaptureResolver } from '../../../canvas/renderClient';
import { errorText } from '../../../shell/commandErrors';
import { createLogger } from '../../../shell/logger';
import { captureFps, captureSize, fitInside, frameBody } from './clip';

const log = createLogger('quorvane::ui::live-video');

export const WATCHDOG_MS = 10_000;
export const WATCHDOG_TEXT = 'The selected source stopped delivering video. Check the device and start capture again.';

export interface CaptureSettings {
  captureKind: 'camera' | 'screen' | 'window';
  captureDeviceId: string;
  captureResolution: string;
  captureFps: number;
}

export interface CaptureSession {
  phase: 'starting' | 'live' | 'error';
  sessionId: string | null;
  width: number;
  height: number;
  error: string | null;
}

interface Running {
  settings: string;
  stop: () => void;
}

export const useLiveCaptureStore = create<{ sessions: Record<string, CaptureSession> }>(() => ({ sessions: {} }));

const running = new Map<string, Running>();

function put(layerId: string, patch: Partial<CaptureSession>): void {
  const cur = useLiveCaptureStore.getState().sessions[layerId] ?? { phase: 'starting', sessionId: null, width: 0, height: 0, error: null };
  useLiveCaptureStore.setState({ sessions: { ...useLiveCaptureStore.getState().sessions, [layerId]: { ...cur, ...patch } } });
}

// Each render of a live layer carries its session id.
setLiveCaptureResolver((layerId) => useLiveCaptureStore.getState().sessions[layerId]?.sessionId ?? null);

export function settingsKey(s: CaptureSettings): string {
  return `${s.captureKind}|${s.captureDeviceId}|${s.captureResolution}|${s.captureFps}`;
}

export function stopCapture(layerId: string, keepState = false): void {
  const r = running.get(layerId);
  running.delete(layerId);
  r?.stop();
  if (!keepState) {
    const { [layerId]: _gone, ...rest } = useLiveCaptureStore.getState().sessions;
    useLiveCaptureStore.setState({ sessions: rest });
  }
}

export function stopAllCaptures(): void {
  for (const id of [...running.keys()]) stopCapture(id);
}

/** Stops sessions whose layer is no longer an enabled live layer or whose settings changed. */
export function pruneCaptures(liveLayers: Map<string, CaptureSettings>): void {
  for (const [id, r] of running) {
    const s = liveLayers.get(id);
    if (!s || settingsKey(s) !== r.settings) stopCapture(id);
  }
}

function fail(layerId: string, error: string): void {
  const r = running.get(layerId);
  running.delete(layerId);
  r?.stop();
  put(layerId, { phase: 'error', error });
}

async function stopNative(sessionId: string | null): Promise<void> {
  if (!sessionId) return;
  try {
    await invoke('stop_live_video', { sessionId });
  } catch (err) {
    log.warn('capture stop failed', { sessionId, error: errorText(err) });
  }
}

function watchdog(layerId: string, lastFrame: () => number, now: () => number = Date.now): ReturnType<typeof setInterval> {
  return setInterval(() => {
    if (now() - lastFrame() >= WATCHDOG_MS) fail(layerId, WATCHDOG_TEXT);
  }, 1000);
}

export async function startCapture(layerId: string, settings: CaptureSettings): Promise<void> {
  stopCapture(layerId);
  put(layerId, { phase: 'starting', sessionId: null, width: 0, height: 0, error: null });
  const size = captureSize(settings.captureResolution);
  const fps = captureFps(settings.captureFps);
  let sessionId: string | null = null;
  let lastFrame = Date.now();
  let stopped = false;
  const cleanups: (() => void)[] = [];
  const entry: Running = {
    settings: settingsKey(settings),
    stop: () => {
      if (stopped) return;
      stopped = true;
      for (const c of cleanups) c();
      void stopNative(sessionId);
    },
  };
  running.set(layerId, entry);
  const timer = watchdog(layerId, () => lastFrame);
  cleanups.push(() => clearInterval(timer));
  const current = () => running.get(layerId) === entry && !stopped;

  try {
    if (settings.captureKind !== 'camera') {
      if (!settings.captureDeviceId) throw 'Choose a screen or window first.';
      let sequence = -1;
      const channel = new Channel<{ sessionId: string; sequence: number; width: number; height: number; error?: string }>((m) => {
        if (!current()) return;
        if (m.error) return fail(layerId, m.error);
        if (m.sequence > sequence) {
          sequence = m.sequence;
          lastFrame = Date.now();
          put(layerId, { phase: 'live', width: m.width, height: m.height });
        }
      });
      cleanups.push(() => channel.close());
      sessionId = await invoke<string>('start_desktop_video', { kind: settings.captureKind, sourceId: Number(settings.captureDeviceId), width: size.width, height: size.height, fps, onFrame: channel });
      if (!current()) return void stopNative(sessionId);
      put(layerId, { sessionId });
      return;
    }
    const devices = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined;
    if (!devices?.getUserMedia) throw 'Camera capture is unavailable in this webview.';
    const stream = await devices.getUserMedia({
      audio: false,
      video: {
        ...(settings.captureDeviceId ? { deviceId: { exact: settings.captureDeviceId } } : {}),
        width: { ideal: size.width },
        height: { ideal: size.height },
        frameRate: { ideal: fps, max: fps },
      },
    });
    cleanups.push(() => stream.getTracks().forEach((t) => t.stop()));
    if (!current()) return;
    sessionId = await invoke<string>('create_live_video_session');
    if (!current()) return void stopNative(sessionId);
    put(layerId, { sessionId });
    for (const t of stream.getVideoTracks()) t.addEventListener('ended', () => current() && fail(layerId, 'The camera disconnected or capture permission ended.'));
    const video = document.createElement('video');
    video.muted = true;
    video.playsInline = true;
    video.style.cssText = 'position:fixed;width:1px;height:1px;opacity:0;pointer-events:none;left:0;top:0';
    video.srcObject = stream;
    document.body.appendChild(video);
    cleanups.push(() => {
      video.srcObject = null;
      video.remove();
    });
    const canvas = document.createElement('canvas');
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    if (!ctx) throw 'Could not initialize camera frames.';
    await video.play();
    const interval = 1000 / fps;
    let budget = 0;
    let prev = performance.now();
    let inFlight = false;
    const onFrame = () => {
      if (!current()) return;
      const now = performance.now();
      budget += now - prev;
      prev = now;
      if (budget >= interval && !inFlight && video.videoWidth > 0) {
        budget %= interval;
        const out = fitInside(video.videoWidth, video.videoHeight, size.width, size.height);
        canvas.width = out.width;
        canvas.height = out.height;
        ctx.drawImage(video, 0, 0, out.width, out.height);
        const pixels = ctx.getImageData(0, 0, out.width, out.height).data;
        inFlight = true;
        invoke('push_live_video_frame', frameBody(out.width, out.height, pixels), { headers: { 'x-capture-session': sessionId! } })
          .then(() => {
            if (!current()) return;
            lastFrame = Date.now();
            put(layerId, { phase: 'live', width: out.width, height: out.height });
          })
          .catch((err) => log.warn('live frame push failed', { error: errorText(err) }))
          .finally(() => {
            inFlight = false;
          });
      }
      schedule();
    };
    const v = video as HTMLVideoElement & { requestVideoFrameCallback?: (cb: () => void) => number };
    const schedule = () => (v.requestVideoFrameCallback ? v.requestVideoFrameCallback(onFrame) : requestAnimationFrame(onFrame));
    schedule();
  } catch (err) {
    if (running.get(layerId) === entry) fail(layerId, errorText(err));
  }
}

export async function listCaptureSources(kind: CaptureSettings['captureKind']): Promise<{ id: string; label: string }[]> {
  if (kind === 'camera') {
    const devices = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined;
    if (!devices?.enumerateDevices) throw 'Camera capture is unavailable in this webview.';
    const cams = (await devices.enumerateDevices()).filter((d) => d.kind === 'videoinput');
    return cams.map((d, i) => ({ id: d.deviceId, label: d.label || `Camera ${i + 1}` }));
  }
  const answer = await invoke<{ id: unknown; label: unknown }[]>('list_desktop_video_sources', { kind });
  return (Array.isArray(answer) ? answer : []).map((s) => ({ id: String(s.id), label: String(s.label ?? s.id) }));
}
