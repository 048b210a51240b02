// The page's live-audio session, following the project's audio source: a mix with live inputs
// is armed (rebuilt 250 ms after a structural change), level and mute edits are sent, the file
// transport goes along on seeks, plays and pauses, and a take becomes the project audio.
import { invoke, listen } from '../../bridge';
import { documentParts } from '../../documents/documentParts';
import { recordHistoryStep, withoutHistory } from '../../history/historyStore';
import { createLogger } from '../../shell/logger';
import { reportError, reportInfo, reportWarning } from '../../shell/notify';
import { setPlaybackFacts } from '../../canvas/autoRender';
import { useAnimationStore } from '../../timeline/animationStore';
import { addLiveValueSource } from '../../timeline/playback/liveValues';
import { isAudioDriverType } from '../../timeline/types';
import { currentAudioSource, useLiveCaptureStatus } from '../audioRuntime';
import type { AudioMixerInput, AudioSourceRecord } from '../audioSource';
import { driverAudio } from '../drivers/bakeRegion';
import { sourceOf } from '../drivers/driverPresets';
import { liveAudioHooks } from '../liveHooks';
import { LiveDriverEvaluator, type LiveDriverBinding, type LiveDriverValue } from './liveDrivers';
import { applyLiveDriverValues } from './liveLaneDrivers';
import { LiveAudioSession, type FinishedTake, type LiveEnv } from './liveSession';
import type { TakeAnalysis } from './takeAnalysis';

const log = createLogger('quorvane::ui::live-audio');
export const REBUILD_MS = 250;
const SEEK_JUMP_SECS = 0.35;

const drivers = new LiveDriverEvaluator();

/** The values of audio-driver bindings from the latest live frame (the page's Live runs). */
export function evaluateLiveDrivers(bindings: readonly LiveDriverBinding[], nowMs: number): LiveDriverValue[] | null {
  const frame = session?.latest;
  if (!frame) return null;
  const beat = currentAudioSource()?.beatSettings;
  return drivers.evaluate(bindings, frame, nowMs, beat?.tempoMode === 'manual' ? { bpm: beat.bpm, phaseSecs: beat.phaseSecs } : null);
}

function setStatus(status: 'idle' | 'monitoring' | 'error'): void {
  if (status !== 'monitoring') drivers.reset();
  useLiveCaptureStatus.setState({ status });
  const source = currentAudioSource();
  if (source && source.inputs.some((i) => i.kind === 'live') && !source.inputs.some((i) => i.kind !== 'live')) useAnimationStore.setState({ audioSource: { ...source, status } });
  setPlaybackFacts({ liveAudioMonitoring: status === 'monitoring' });
}

// Each take's steps share a coalescing key: the bake of its drivers and the WAV that then
// becomes the project audio are one step, undone and redone together.
let takes = 0;
const takeStepKey = () => `live-take::${takes}`;

/**
 * Rebakes every driver region from a take placed at `start` (one history step), as a new
 * analysis of the project audio bakes them: switched-off regions too, each keeping its span
 * and flags. Answers how many were baked.
 */
function bakeTake(analysis: TakeAnalysis, start: number): number {
  takes += 1;
  const regions = useAnimationStore.getState().project?.presetInstances.filter((r) => isAudioDriverType(r.presetType)) ?? [];
  if (!regions.length) return 0;
  const previous = driverAudio.current;
  const beat = currentAudioSource()?.beatSettings;
  driverAudio.current = () => ({ analysis, placement: { offsetSec: -start }, manualMasterTempo: beat?.tempoMode === 'manual' ? { bpm: beat.bpm, phaseSecs: beat.phaseSecs } : null });
  try {
    withoutHistory(() => useAnimationStore.getState().bakeAudioDrivers());
  } finally {
    driverAudio.current = previous;
  }
  recordHistoryStep('Recorded live take', takeStepKey());
  return regions.length;
}

/**
 * The take's WAV as the project audio: one file input placed at the take's start. The inputs it
 * replaces are kept in the take's history step: an undo puts them back, a redo the take.
 */
async function useTakeAudio(take: FinishedTake): Promise<boolean> {
  const before = structuredClone(currentAudioSource()?.inputs ?? []);
  const start = take.startTimelineSec;
  const projectDuration = useAnimationStore.getState().project?.duration;
  const end = typeof projectDuration === 'number' && projectDuration > 0 ? Math.min(projectDuration, start + take.durationSecs) : start + take.durationSecs;
  const beat = currentAudioSource()?.beatSettings;
  await documentParts().restoreAudio(
    {
      kind: 'file',
      musicCategory: currentAudioSource()?.musicCategory ?? 'auto',
      ...(beat ? { beatSettings: beat } : {}),
      inputs: [{ id: crypto.randomUUID(), kind: 'file', path: take.path, filename: take.filename, durationSecs: take.durationSecs, offsetSec: -start, clipStartSec: start, clipEndSec: end, gain: 1, muted: false }],
    },
    null,
  );
  const after = currentAudioSource()?.inputs;
  // Another document opened meanwhile: the take is not its audio.
  if (!after?.some((i) => i.kind === 'file' && i.path === take.path)) return false;
  recordHistoryStep('Recorded live take', takeStepKey(), { audioClipStructureChange: { before, after: structuredClone(after) } });
  return true;
}

export function pageLiveEnv(): LiveEnv {
  return {
    invoke: (name, args) => invoke(name, args),
    listen: (event, handler) => listen(event, (e: { payload: unknown }) => handler(e.payload)),
    uuid: () => crypto.randomUUID(),
    now: () => Date.now(),
    error: (title, detail, cause) => void reportError(title, detail, cause),
    warning: (title, detail) => reportWarning(title, detail),
    info: (title) => reportInfo(title),
    log: (msg, cause) => log.warn(cause === undefined ? msg : `${msg}: ${cause instanceof Error ? cause.message : String(cause)}`),
    status: setStatus,
    transport: () => {
      const s = useAnimationStore.getState();
      return { timeSecs: s.timeline.currentTime, playing: s.timeline.isPlaying === true, seeks: s.timelineSeekRevision };
    },
    bakeTake,
    useTakeAudio,
  };
}

let session: LiveAudioSession | null = null;

/** The page's live-audio session (null before the page installs it). */
export function liveAudioSession(): LiveAudioSession | null {
  return session;
}

const controlsOf = (source: AudioSourceRecord | null) => ({ settings: source?.beatSettings ?? { tempoMode: 'auto' as const, bpm: 120, phaseSecs: 0, holdSecs: 1.75, changeConfirmSecs: 0 }, category: source?.musicCategory ?? 'auto' });

/**
 * Tempo grid wanted: a beat driver on the automatic grid (neither its own BPM nor a manual
 * master tempo).
 */
export function tempoGridWanted(): boolean {
  if (currentAudioSource()?.beatSettings?.tempoMode === 'manual') return false;
  return (useAnimationStore.getState().project?.presetInstances ?? []).some((r) => {
    if (!isAudioDriverType(r.presetType) || r.disabled) return false;
    const source = sourceOf(r.presetType, r.parameters ?? {});
    return source.feature === 'beat' && source.beatGridMode !== 'manual';
  });
}

export function installLiveAudio(env: LiveEnv = pageLiveEnv()): LiveAudioSession {
  if (session) return session;
  const s = new LiveAudioSession(env);
  session = s;
  void s.clearStale();
  // The frame-by-frame Live lane: each run's motion positions start again from the baked values.
  let laneRun: number | null = null;
  addLiveValueSource((values, project, timeSecs, nowMs, run) => {
    if (run !== laneRun) {
      laneRun = run;
      drivers.reset();
    }
    applyLiveDriverValues(values, project, timeSecs, nowMs, evaluateLiveDrivers);
  }, { audio: true });
  let rebuild: ReturnType<typeof setTimeout> | null = null;
  let rebuildInputs: AudioMixerInput[] = [];
  const armFor = (inputs: readonly AudioMixerInput[]) => {
    const source = currentAudioSource();
    void s.arm(inputs, { controls: controlsOf(source), tempoGrid: tempoGridWanted() });
  };
  liveAudioHooks.inputsChanged = (inputs, identityChanged) => {
    if (!inputs.some((i) => i.kind === 'live')) {
      if (rebuild) clearTimeout(rebuild);
      rebuild = null;
      // A session still starting is superseded too: it stops once its start answers.
      if (s.status !== 'idle' || s.sessionToken || s.arming) s.disarm();
      return;
    }
    if (!identityChanged && rebuild === null && s.sessionToken) {
      s.setInputs(inputs);
      return;
    }
    rebuildInputs = inputs.map((i) => ({ ...i }));
    // A level or mute edit while a rebuild waits (an undo puts back the inputs, then their
    // levels) goes with that rebuild: the session still runs the inputs from before it.
    if (rebuild !== null && !identityChanged) return;
    if (rebuild) clearTimeout(rebuild);
    rebuild = setTimeout(() => {
      rebuild = null;
      armFor(rebuildInputs);
    }, REBUILD_MS);
  };
  let last = { time: 0, playing: false, at: Date.now() };
  liveAudioHooks.fileTransport = (timeSecs, playing) => {
    const now = Date.now();
    const expected = last.playing ? last.time + (now - last.at) / 1000 : last.time;
    const changed = playing !== last.playing || Math.abs(timeSecs - expected) > (playing ? SEEK_JUMP_SECS : 1e-6);
    const stopped = last.playing && !playing;
    last = { time: timeSecs, playing, at: now };
    if (changed) s.setFileTransport(timeSecs, playing);
    // A take records while playing; stopping playback finalises it.
    if (stopped && s.takeFrames > 0) void s.finishTake();
  };
  let lastBeat: unknown = currentAudioSource()?.beatSettings;
  let lastCategory: unknown = currentAudioSource()?.musicCategory;
  let lastProject: unknown = useAnimationStore.getState().project?.presetInstances;
  useAnimationStore.subscribe((state) => {
    const source = state.audioSource as AudioSourceRecord | null;
    if (source && (source.beatSettings !== lastBeat || source.musicCategory !== lastCategory)) {
      lastBeat = source.beatSettings;
      lastCategory = source.musicCategory;
      void s.setBeatControls(controlsOf(source));
      void s.setTempoGrid(tempoGridWanted());
    }
    const regions = state.project?.presetInstances;
    if (regions !== lastProject) {
      lastProject = regions;
      void s.setTempoGrid(tempoGridWanted());
    }
  });
  return s;
}
