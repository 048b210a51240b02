// Audio methods: the project's audio source and its inputs (files, the base video's audio, live
// devices), the selected input, clip edits on the timeline, the mix controls with live
// monitoring and takes through the page's live session, and the audio state with its drivers. The audio runtime reports its failures on the error banner; a method
// reads the newest banner entry when its edit did not happen.
import { invoke } from '../../bridge';
import {
  addLiveInput,
  applyAudioClipStructure,
  attachAudioFile,
  attachDocumentVideoAudio,
  currentAudioSource,
  detachAudio,
  editAudioClip,
  removeAudioInput,
  setBeatSettings,
  setMixVolume,
  setMusicCategory,
} from '../../audio/audioRuntime';
import { liveAudioSession, tempoGridWanted } from '../../audio/live/install';
import { MUSIC_CATEGORIES, roundTime, timelineSpan, type AudioMixerInput, type BeatSettings, type ClipEdit } from '../../audio/audioSource';
import { documentParts } from '../../documents/documentParts';
import { recordHistoryStep } from '../../history/historyStore';
import { useErrorBannerStore } from '../../stores/errorBannerStore';
import { useProjectStore } from '../../stores/projectStore';
import { useTimelineStore } from '../../stores/timelineStore';
import { isAudioDriverType } from '../../timeline/types';
import { liveRegionValue } from '../../audio/live/liveRegionValue';
import { clearOwner, markOwner, ownerOf, stopActions } from '../ownership';
import type { Params, RequestContext } from '../requests';
import { inSameDocument } from './documents';
import { isPlainObject, keepAlive, requiredText, type MethodGroup } from './shared';

const inputs = (): AudioMixerInput[] => currentAudioSource()?.inputs ?? [];

// A client's stop ends the monitoring and the take it started through the page's live session.
stopActions.monitoring = async () => liveAudioSession()?.disarm();
stopActions.takeRecording = async () => {
  await liveAudioSession()?.finishTake();
};

const monitoringNow = () => liveAudioSession()?.status === 'monitoring';

/** Arms the live session for the project's live inputs; answers whether it monitors. */
async function startMonitoring(): Promise<boolean> {
  const session = liveAudioSession();
  const source = currentAudioSource();
  if (!session || !source) return false;
  await session.arm(source.inputs, { controls: { settings: source.beatSettings, category: source.musicCategory }, tempoGrid: tempoGridWanted() });
  return session.status === 'monitoring';
}
const inputOf = (id: unknown) => inputs().find((i) => i.id === id);

/** Runs an edit of the audio runtime; fails with the banner's newest entry when `happened` is false. */
async function bannerChecked(run: () => Promise<void> | void, happened: () => boolean, fallback: string): Promise<void> {
  const newest = useErrorBannerStore.getState().entries[0]?.id;
  await run();
  if (happened()) return;
  const entry = useErrorBannerStore.getState().entries[0];
  throw new Error(entry && entry.id !== newest ? [entry.title, entry.detail].filter(Boolean).join(': ') : fallback);
}

async function addFile(path: string, ctx: RequestContext): Promise<void> {
  const before = inputs().length;
  // The file goes into the document open when the call came: one opened meanwhile, or one
  // being closed or replaced when the file was read, gets nothing.
  await bannerChecked(() => attachAudioFile(path, inSameDocument), () => inputs().length > before, 'Could not add audio');
  await keepAlive(ctx);
}

async function addVideoAudio(): Promise<void> {
  if (!documentParts().getVideoSource()?.path) throw new Error('No video source');
  const before = inputs().length;
  await bannerChecked(attachDocumentVideoAudio, () => inputs().length > before, 'No video source');
}

/**
 * The audio state; a driver's `output` is the value a Live run gives it now (a native run's with
 * its timeline time, else the page's Live lane's), else null.
 */
async function audioState() {
  let live: unknown = null;
  try {
    live = await invoke('get_live_audio_frame');
  } catch {
    live = null;
  }
  const project = useTimelineStore.getState().project;
  return {
    source: structuredClone(currentAudioSource()),
    monitoring: monitoringNow(),
    recordingArmed: liveAudioSession()?.takeArmed === true,
    live: liveAudioSession()?.latest ?? live,
    drivers: (project?.presetInstances ?? [])
      .filter((r) => isAudioDriverType(r.presetType))
      .map((r) => ({ id: r.id, trackId: r.trackId, output: liveRegionValue(r.id) })),
  };
}

async function setAudioSource(p: Params, ctx: RequestContext) {
  if (p.source === 'file') await addFile(requiredText(p, 'path'), ctx);
  else if (p.source === 'video') await addVideoAudio();
  else if (currentAudioSource()) detachAudio();
  return { audioSource: structuredClone(currentAudioSource()) };
}

function selectAudioInput(p: Params) {
  if (!inputOf(p.inputId)) throw new Error('Unknown audio input');
  useTimelineStore.setState({ selectedTimelineAudioInputId: p.inputId as string });
  return { audioInputId: p.inputId };
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** Source-time edits the runtime has no step for: the inputs change as one structural step. */
function replaceInput(label: string, next: AudioMixerInput): void {
  const before = structuredClone(inputs());
  const after = before.map((i) => (i.id === next.id ? next : i));
  applyAudioClipStructure(after);
  useProjectStore.getState().markDirty();
  recordHistoryStep(label, null, { audioClipStructureChange: { before, after: structuredClone(after) } });
}

function editAudioClipMethod(p: Params) {
  const input = inputOf(p.inputId);
  if (!input || input.kind === 'live') throw new Error('Select a file audio input');
  if (!useTimelineStore.getState().project) throw new Error('No active timeline');
  const startSec = p.startSec;
  if (!finite(startSec)) throw new Error('Expected finite clip time');
  const span = timelineSpan(input, input.durationSecs);
  const duration = finite(input.durationSecs) ? input.durationSecs : Infinity;
  const unavailable = () => new Error('Audio clip edit is unavailable');
  const before = JSON.stringify(input);
  switch (p.action) {
    case 'source': {
      const endSec = p.endSec;
      if (!finite(endSec) || endSec <= startSec) throw new Error('Expected source range end');
      if (!span || startSec < 0 || endSec > duration) throw unavailable();
      // The clip keeps its timeline start and plays the source from startSec to endSec.
      replaceInput('Audio clip source range', { ...input, offsetSec: roundTime(startSec - span.start), clipStartSec: span.start, clipEndSec: roundTime(span.start + (endSec - startSec)) });
      break;
    }
    case 'slip': {
      if (!span || !Number.isFinite(span.end) || startSec < 0 || startSec + (span.end - span.start) > duration) throw unavailable();
      replaceInput('Slip audio clip', { ...input, offsetSec: roundTime(startSec - span.start) });
      break;
    }
    case 'move':
    case 'trim_start':
    case 'trim_end': {
      const edit: ClipEdit =
        p.action === 'move' ? { kind: 'move', startSec } : p.action === 'trim_start' ? { kind: 'trimStart', timeSec: startSec } : { kind: 'trimEnd', timeSec: startSec };
      editAudioClip(input.id, edit);
      if (JSON.stringify(inputOf(input.id)) === before && !(p.action === 'move' && span?.start === startSec)) throw unavailable();
      break;
    }
    default:
      throw unavailable();
  }
  return { input: structuredClone(inputOf(input.id) ?? null) };
}

async function setAudioControls(p: Params, ctx: RequestContext) {
  // A take is armed only while monitoring, so a call that also stops monitoring is refused before it changes anything.
  if (p.recordingArmed === true && (p.monitoring === false || (p.monitoring !== true && !monitoringNow()))) throw new Error('Start monitoring before arming a take');
  if (!currentAudioSource()) throw new Error('Attach an audio source first');
  if (isPlainObject(p.beatSettings)) setBeatSettings(p.beatSettings as Partial<BeatSettings>);
  if (typeof p.musicCategory === 'string' && MUSIC_CATEGORIES.some((c) => c.value === p.musicCategory)) setMusicCategory(p.musicCategory);
  if (finite(p.volume)) setMixVolume(p.volume);
  await keepAlive(ctx);
  const session = liveAudioSession();
  if (p.monitoring === true) {
    // Monitoring is the client's from its start: the client's stop while the session arms makes the arm give up.
    markOwner('monitoring', ctx.clientId);
    if (!(await startMonitoring())) {
      if (ownerOf('monitoring') === ctx.clientId) clearOwner('monitoring');
      throw new Error('Audio monitoring could not start; inspect get_audio_state');
    }
  } else if (p.monitoring === false) {
    clearOwner('monitoring');
    session?.disarm();
  }
  if (typeof p.monitorPlayback === 'boolean' && session) {
    // A routing the session refuses (system audio, a failed command) fails the method instead of answering it as done.
    const enabled = p.monitorPlayback;
    let routed = false;
    await bannerChecked(async () => void (routed = await session.setMonitorPlayback(enabled)), () => routed, 'Could not route live audio');
  }
  if (p.recordingArmed === true) {
    if (!session?.armTake()) throw new Error('Start monitoring before arming a take');
    markOwner('takeRecording', ctx.clientId);
  } else if (p.recordingArmed === false) {
    clearOwner('takeRecording');
    await session?.finishTake();
  }
  return audioState();
}

const TIMING_KEYS = ['offsetSec', 'clipStartSec', 'clipEndSec'] as const;

async function editAudioInput(p: Params, ctx: RequestContext) {
  switch (p.action) {
    case 'addFile':
      await addFile(requiredText(p, 'path'), ctx);
      break;
    case 'addVideo':
      await addVideoAudio();
      break;
    case 'addLive': {
      const deviceId = requiredText(p, 'deviceId');
      const before = inputs().length;
      await bannerChecked(() => addLiveInput(deviceId, typeof p.deviceName === 'string' && p.deviceName ? p.deviceName : deviceId), () => inputs().length > before, 'Could not add audio');
      break;
    }
    case 'remove':
    case 'update': {
      const input = inputOf(p.id);
      if (!input) throw new Error('Audio input is unavailable');
      if (p.action === 'remove') {
        removeAudioInput(input.id);
        break;
      }
      const updates = isPlainObject(p.updates) ? p.updates : {};
      // The clip's place on the timeline and its range change as one structural step.
      const timing = TIMING_KEYS.filter((k) => finite(updates[k]));
      if (timing.length) {
        const timed: AudioMixerInput = { ...input };
        for (const k of timing) timed[k] = roundTime(updates[k] as number);
        if (!timelineSpan(timed, timed.durationSecs)) throw new Error('Audio clip edit is unavailable');
        replaceInput('Audio clip timing', timed);
      }
      if (finite(updates.gain)) editAudioClip(input.id, { kind: 'gain', gain: updates.gain });
      if (typeof updates.muted === 'boolean') editAudioClip(input.id, { kind: 'muted', muted: updates.muted });
      if (finite(updates.fadeInSec)) editAudioClip(input.id, { kind: 'fadeIn', sec: updates.fadeInSec });
      if (finite(updates.fadeOutSec)) editAudioClip(input.id, { kind: 'fadeOut', sec: updates.fadeOutSec });
      break;
    }
    default:
      throw new Error('Unknown audio input action');
  }
  return audioState();
}

export const audioMethods: MethodGroup = {
  get_audio_state: audioState,
  set_audio_source: setAudioSource,
  select_audio_input: selectAudioInput,
  edit_audio_clip: editAudioClipMethod,
  set_audio_controls: setAudioControls,
  edit_audio_input: editAudioInput,
};
