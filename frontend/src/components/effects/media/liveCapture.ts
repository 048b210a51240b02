// Live capture sessions, one per layer: a camera through the web view's media devices, or a
// screen or window through the native desktop capture; frames, the watchdog and stopping.
import { create } from 'zustand';
import { Channel, invoke } from '../../../bridge';
import { setPlaybackFacts } from '../../../canvas/autoRender';
import { setLiveCaptureResolver } from '../../../canvas/renderClient';
import { errorText } from '../../../shell/commandErrors';
import { createLogger } from '../../../shell/logger';
import { useLayerStackStore, type StackItem } from '../../../stores/layerStackStore';
import type { Params } from '../paths';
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

/** The capture settings a layer's parameters name (unknown values read as the defaults). */
export function captureSettingsOf(p: Params): CaptureSettings {
  const k = p.captureKind === 'screen' || p.captureKind === 'window' ? p.captureKind : 'camera';
  const size = captureSize(p.captureResolution);
  return { captureKind: k, captureDeviceId: typeof p.captureDeviceId === 'string' ? p.captureDeviceId : '', captureResolution: `${size.width}x${size.height}`, captureFps: captureFps(p.captureFps) };
}

// Each render of a live layer carries its current session id; a failed session has none.
const currentSessionId = (layerId: string) => {
  const s = useLiveCaptureStore.getState().sessions[layerId];
  return s && s.phase !== 'error' ? s.sessionId : null;
};

// Raised whenever a session starts, stops or changes, so that the next render names it.
let revision = 0;
function sessionsChanged(): void {
  revision += 1;
  setLiveCaptureResolver(currentSessionId);
  setPlaybackFacts({ liveCaptureRevision: revision });
}

// Raised by every frame a session delivers, so that the canvas can show it.
let frames = 0;
function frameArrived(): void {
  frames += 1;
  setPlaybackFacts({ liveCaptureFrameRevision: frames });
}

const sessionFacts = (s: CaptureSession | undefined) => (s ? `${s.phase}|${s.sessionId}|${s.width}|${s.height}` : '');

function put(layerId: string, patch: Partial<CaptureSession>): void {
  const before = useLiveCaptureStore.getState().sessions[layerId];
  const cur = before ?? { phase: 'starting', sessionId: null, width: 0, height: 0, error: null };
  const next = { ...cur, ...patch };
  useLiveCaptureStore.setState({ sessions: { ...useLiveCaptureStore.getState().sessions, [layerId]: next } });
  if (sessionFacts(before) !== sessionFacts(next)) sessionsChanged();
}

setLiveCaptureResolver(currentSessionId);

export function settingsKey(s: CaptureSettings): string {
  return `${s.captureKind}|${s.captureDeviceId}|${s.captureResolution}|${s.captureFps}`;
}

export function stopCapture(layerId: string, keepState = false): void {
  const r = running.get(layerId);
  running.delete(layerId);
  r?.stop();
  if (!keepState && layerId in useLiveCaptureStore.getState().sessions) {
    const { [layerId]: _gone, ...rest } = useLiveCaptureStore.getState().sessions;
    useLiveCaptureStore.setState({ sessions: rest });
    sessionsChanged();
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

/** The enabled live layers of a stack (through groups and masks) with their capture settings. */
export function liveLayersOf(items: StackItem[]): Map<string, CaptureSettings> {
  const out = new Map<string, CaptureSettings>();
  const walk = (list: StackItem[] | undefined) => {
    for (const item of list ?? []) {
      const p = (item.parameters ?? {}) as Params;
      if (item.type === 'image' && p.sourceKind === 'live' && item.enabled !== false) out.set(item.id, captureSettingsOf(p));
      walk(item.children);
      walk(item.maskChildren);
      walk((item.mask as { children?: StackItem[] } | undefined)?.children);
    }
  };
  walk(items);
  return out;
}

// Every change of the layer stack stops the sessions whose layer left, was disabled, stopped
// being live or had its capture settings changed, whether or not its panel is open.
useLayerStackStore.subscribe((state, prev) => {
  if (state.items === prev.items) return;
  const sessions = useLiveCaptureStore.getState().sessions;
  if (running.size === 0 && Object.keys(sessions).length === 0) return;
  const live = liveLayersOf(state.items);
  pruneCaptures(live);
  // A failed session's notice goes with its layer.
  for (const id of Object.keys(sessions)) if (!live.has(id) && !running.has(id)) stopCapture(id);
});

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

// The text of a capture that could not start. The web view's media devices may refuse with an
// empty message (a saved camera that is gone fails its device constraint so): the refusal's
// name and the constraint it names then say what failed, so that the error is never blank.
function startFailureText(err: unknown): string {
  const text = errorText(err);
  if (text.trim()) return text;
  const e = err && typeof err === 'object' ? (err as { name?: unknown; constraint?: unknown }) : {};
  const name = typeof e.name === 'string' && e.name ? e.name : 'unknown error';
  const constraint = typeof e.constraint === 'string' && e.constraint ? ` (${e.constraint})` : '';
  return `Capture could not start: ${name}${constraint}.`;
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
  // A resource taken after the session already stopped is given back at once.
  const onStop = (c: () => void) => (stopped ? c() : cleanups.push(c));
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
          frameArrived();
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
    onStop(() => stream.getTracks().forEach((t) => t.stop()));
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
    onStop(() => {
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
            frameArrived();
          })
          .catch((err) => {
            // A refused frame ends the capture with its text (the session is gone, the
            // canvas closed, or its colours cannot be converted): frames that follow would
            // be refused alike.
            if (!current()) return;
            log.warn('live frame push failed', { error: errorText(err) });
            fail(layerId, errorText(err));
          })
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
    if (running.get(layerId) === entry) fail(layerId, startFailureText(err));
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
