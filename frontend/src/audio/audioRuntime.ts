// The project audio at run time: the record in the animation store, its edits as history
// steps, the rebuild and analysis of the prepared mix, the bake of the audio drivers when the
// analysis is ready, waveforms, the timeline audio player and the document's audio part.
import { recordMediaImported, recordOperationFailed } from '../analytics/analyticsClient';
import { create } from 'zustand';
import { invoke } from '../bridge';
import { documentParts, installDocumentParts, type AudioInputRecord } from '../documents/documentParts';
import { openFileDialog } from '../documents/fileDialogs';
import { recordHistoryStep, withoutHistory, type AudioInputEdit } from '../history/historyStore';
import { reportError, reportWarning } from '../shell/notify';
import { VIDEO_EXTENSIONS } from '../documents/fileKinds';
import { findItem, useLayerStackStore } from '../stores/layerStackStore';
import { useProjectStore } from '../stores/projectStore';
import { useAnimationStore } from '../timeline/animationStore';
import { isAudioDriverType } from '../timeline/types';
import { AnalysisCache } from './drivers/analysisCache';
import { driverAudio } from './drivers/bakeRegion';
import type { AudioAnalysis } from './drivers/signals';
import {
  addInput,
  AUDIO_FILE_EXTENSIONS,
  AudioRefusal,
  beatSettingsOf,
  duplicateClip,
  editClip,
  editMixTiming,
  fileNameOfPath,
  isFileInput,
  knownDuration,
  mixIdentity,
  mixName,
  mixSources,
  mixRequestInputs,
  MUSIC_CATEGORIES,
  readAudioSource,
  removeInput,
  savedAudioSource,
  splitClip,
  timelineSpan,
  withVolume,
  type AudioMixerInput,
  type AudioSourceRecord,
  type BeatSettings,
  type ClipEdit,
  type InputEdit,
  type MixTimingEdit,
} from './audioSource';
import { layerAudioInput, selectedLayerWithAudio } from './layerAudio';
import { liveAudioHooks } from './liveHooks';
import { MixRebuilder } from './mixRebuild';
import { PlaybackSourcePool } from './playbackSources';
import { WaveformLoader } from './waveforms';

export interface AudioRuntimeState {
  analysis: AudioAnalysis | null;
  /** The last failure of the mix or its analysis. */
  error: string | null;
}

export const useAudioRuntime = create<AudioRuntimeState>(() => ({ analysis: null, error: null }));

export type LiveCaptureStatus = 'idle' | 'monitoring' | 'error';

/**
 * The live session's state. A mix of live inputs only carries it as its own status; a mix that
 * also holds files keeps the status of its prepared file in the record, for its analysis.
 */
export const useLiveCaptureStatus = create<{ status: LiveCaptureStatus }>(() => ({ status: 'idle' }));

export const analyses = new AnalysisCache();
export const waveforms = new WaveformLoader();
export const playbackSources = new PlaybackSourcePool();

export function currentAudioSource(): AudioSourceRecord | null {
  return (useAnimationStore.getState().audioSource as AudioSourceRecord | null) ?? null;
}

function setRecord(next: AudioSourceRecord | null): void {
  useAnimationStore.setState({ audioSource: next });
}

let analysisGeneration = 0;

export const MIX_PREPARE_FAILED = 'Could not prepare audio mix';

/** The native mix file of the file inputs. */
const prepareMix = (inputs: ReturnType<typeof mixRequestInputs>) => invoke<{ path: string }>('prepare_audio_mix', { inputs });

const rebuilder = new MixRebuilder({
  inputs: () => mixRequestInputs(currentAudioSource()?.inputs ?? []),
  prepare: prepareMix,
  prepared: (path) => {
    const source = currentAudioSource();
    if (!source) return;
    setRecord({ ...source, path, filename: mixName(source) });
    void analyse(path, source.musicCategory);
  },
  failed: (error) => failed(error, MIX_PREPARE_FAILED),
});

function isMissing(error: unknown): boolean {
  return /not found|no such file/i.test(String(error instanceof Error ? error.message : error));
}

/**
 * Whether a failure to load an input's file (its waveform, its playback source) is that file
 * being missing while the project audio already shows as missing: the restore's "Audio source
 * unavailable" (or the failed mix) told the user so, and the failure adds nothing to it.
 */
export function isKnownMissingAudioFailure(error: unknown): boolean {
  return currentAudioSource()?.status === 'missing' && isMissing(error);
}

function failed(error: unknown, title: string, detail?: string, missing = isMissing(error)): void {
  const source = currentAudioSource();
  const text = error instanceof Error ? error.message : String(error);
  useAudioRuntime.setState({ error: text });
  if (source) setRecord({ ...source, status: missing ? 'missing' : 'error' });
  reportError(title, detail ?? text, error);
}

async function analyse(path: string, category: string): Promise<void> {
  const generation = ++analysisGeneration;
  try {
    const analysis = await analyses.get(path, category);
    const source = currentAudioSource();
    if (generation !== analysisGeneration || !source || source.path !== path) return;
    // The genre is the analysed mix's own: a mix without a genre tag names none, whatever an
    // earlier mix of other files carried.
    const genre = (analysis as AudioAnalysis & { genre?: unknown }).genre;
    const { genre: _earlier, ...rest } = source;
    setRecord({ ...rest, durationSecs: analysis.durationSecs, status: 'ready', ...(typeof genre === 'string' && genre ? { genre } : {}) });
    useAudioRuntime.setState({ analysis, error: null });
    // Drivers baked anew from a changed analysis are a step of their own, so that undo and
    // redo bring back keyframes that match the analysis.
    if (rebakeDrivers()) recordHistoryStep('Changed audio analysis');
  } catch (error) {
    if (generation !== analysisGeneration) return;
    // The drivers keep the keyframes they were baked with. The analysis names a missing file
    // as "audio file not found"; any other failure (a missing beat model among them) leaves the
    // mix file there, so the source is in error, not missing, and export still offers it.
    if (/audio file not found/i.test(String(error instanceof Error ? error.message : error))) failed(error, 'Audio file not found', 'Drivers keep their baked keyframes.', true);
    else failed(error, 'Audio analysis failed', undefined, false);
  }
}

/**
 * Bakes every audio-driver region anew from the current analysis (not a history step of its
 * own); true when that changed the project's tracks. Switched-off regions bake too (their
 * keyframes stay silenced), so that switching one on plays what the audio now gives.
 */
export function rebakeDrivers(): boolean {
  const store = useAnimationStore.getState();
  const regions = store.project?.presetInstances.filter((r) => isAudioDriverType(r.presetType)) ?? [];
  if (!regions.length) return false;
  const project = store.project;
  const wasDirty = useProjectStore.getState().isDirty;
  const before = bakedKey();
  withoutHistory(() => useAnimationStore.getState().bakeAudioDrivers());
  if (bakedKey() !== before) return true;
  // The same keyframes again (a reopened project analysed anew): the project stays as it was,
  // with its keyframe ids, and a clean document stays clean.
  useAnimationStore.setState({ project });
  if (!wasDirty) useProjectStore.getState().markClean();
  return false;
}

/** The project's keyframes by time and value (a bake mints new keyframe ids). */
function bakedKey(): string {
  const tracks = useAnimationStore.getState().project?.tracks ?? [];
  return JSON.stringify(tracks.map((t) => [t.id, t.keyframes.map((k) => [k.timestamp, k.value, k.interpolation, k.presetInstanceId ?? null])]));
}

driverAudio.current = () => {
  const source = currentAudioSource();
  const analysis = useAudioRuntime.getState().analysis;
  if (!source || !analysis || source.status !== 'ready') return null;
  const b = source.beatSettings;
  return {
    analysis,
    placement: { offsetSec: source.offsetSec, clipStartSec: source.clipStartSec, clipEndSec: source.clipEndSec },
    manualMasterTempo: b.tempoMode === 'manual' ? { bpm: b.bpm, phaseSecs: b.phaseSecs } : null,
  };
};

/**
 * The file-based project audio an export may carry (not missing, without live inputs), also
 * while its first mix is still being prepared.
 */
export function exportableProjectAudio(): AudioSourceRecord | null {
  const source = currentAudioSource();
  if (!source || source.kind !== 'file' || source.status === 'missing') return null;
  if (!source.path && !source.inputs.some(isFileInput)) return null;
  return source;
}

/**
 * The project audio of an export, mixed from the inputs as they are now. The prepared mix on
 * record is theirs only while it is ready and no rebuild is pending; otherwise (an edit not yet
 * prepared, its analysis still running, a rebuild that failed) the export prepares the mix of
 * the current inputs itself and reads its length. A mix that cannot be prepared rejects, so
 * that the export fails instead of carrying an older mix.
 */
export async function exportProjectAudio(): Promise<AudioSourceRecord | null> {
  const source = exportableProjectAudio();
  if (!source) return null;
  if (source.status === 'ready' && source.path && !rebuilder.busy) return source;
  try {
    const { path } = await prepareMix(mixRequestInputs(source.inputs));
    const probe = await invoke<{ durationSecs?: number }>('probe_audio_source', { path });
    const { durationSecs: _recorded, ...rest } = source;
    const durationSecs = knownDuration(probe?.durationSecs);
    return { ...rest, path, ...(durationSecs !== undefined ? { durationSecs } : {}) };
  } catch (error) {
    throw new Error(`${MIX_PREPARE_FAILED}: ${error instanceof Error ? error.message : String(error)}`);
  }
}

/** What makes the prepared mix stale: the file inputs with their levels. */
function fileMixKey(source: AudioSourceRecord | null): string {
  return JSON.stringify(mixRequestInputs(source?.inputs ?? []));
}

/**
 * Puts `next` in place and rebuilds what it makes stale: the waveform loads and playback
 * sources of an older source go, and a changed file mix is prepared again.
 */
function applySource(next: AudioSourceRecord | null, structural: boolean): void {
  const before = currentAudioSource();
  const identityChanged = mixIdentity(before?.inputs ?? []) !== mixIdentity(next?.inputs ?? []);
  liveAudioHooks.inputsChanged?.(next?.inputs ?? [], identityChanged);
  const mixChanged = fileMixKey(before) !== fileMixKey(next);
  // A clip's move, trim or fade prepares only that clip's playback again (the player asks for
  // its new envelope); the other inputs keep what they play and the waveforms they load.
  if (mixSources(before?.inputs ?? []) !== mixSources(next?.inputs ?? [])) {
    waveforms.abortPending();
    playbackSources.reset();
  }
  if (!next) {
    rebuilder.cancel();
    analysisGeneration += 1;
    if (before?.path) void analyses.cancel(before.path).catch(() => {});
    useAudioRuntime.setState({ analysis: null, error: null });
    setRecord(null);
    return;
  }
  const files = next.inputs.filter(isFileInput);
  if (!files.length) {
    rebuilder.cancel();
    analysisGeneration += 1;
    // The analysis was the prepared mix's, which is gone with its files: the panel (its genre
    // too), the driver previews and a driver's detected tempo no longer read it.
    useAudioRuntime.setState({ analysis: null, error: null });
    const { path: _p, durationSecs: _d, genre: _g, ...rest } = next;
    setRecord({ ...rest, kind: 'live', status: before?.status === 'monitoring' ? 'monitoring' : 'idle' });
    return;
  }
  const kind = next.inputs.some((i) => i.kind === 'live') ? 'live' : 'file';
  if (mixChanged || !next.path) {
    analysisGeneration += 1;
    if (before?.path) void analyses.cancel(before.path).catch(() => {});
    setRecord({ ...next, kind, status: 'analyzing' });
    rebuilder.request(structural);
  } else {
    setRecord({ ...next, kind });
  }
}

/** What the history keeps of the whole mix: the edits of its timing, volume, beat settings and music category. */
interface AudioMixEdit {
  offsetSec: number;
  clipStartSec: number | null;
  clipEndSec: number | null;
  volume: number;
  beatSettings: BeatSettings;
  musicCategory: string;
}

function audioMixEdits(source: AudioSourceRecord | null): AudioMixEdit | null {
  if (!source) return null;
  return {
    offsetSec: source.offsetSec,
    clipStartSec: source.clipStartSec ?? null,
    clipEndSec: source.clipEndSec ?? null,
    volume: source.volume ?? 1,
    beatSettings: structuredClone(source.beatSettings),
    musicCategory: source.musicCategory,
  };
}

/** The record with the mix edits of a history step; the drivers' keyframes come with the step. */
function withMixEdits(source: AudioSourceRecord, e: AudioMixEdit): AudioSourceRecord {
  const next: AudioSourceRecord = { ...withVolume(source, e.volume), offsetSec: e.offsetSec, beatSettings: beatSettingsOf(e.beatSettings) };
  if (MUSIC_CATEGORIES.some((c) => c.value === e.musicCategory)) next.musicCategory = e.musicCategory;
  if (e.clipStartSec === null) delete next.clipStartSec;
  else next.clipStartSec = e.clipStartSec;
  if (e.clipEndSec === null) delete next.clipEndSec;
  else next.clipEndSec = e.clipEndSec;
  return next;
}

function audioInputEdits(source: AudioSourceRecord | null): Record<string, AudioInputEdit> {
  const out: Record<string, AudioInputEdit> = {};
  for (const i of source?.inputs ?? []) {
    const e: AudioInputEdit = { offsetSec: i.offsetSec, clipEndSec: i.clipEndSec ?? -1, gain: i.gain, muted: i.muted };
    for (const k of ['clipStartSec', 'fadeInSec', 'fadeOutSec'] as const) if (i[k] !== undefined) e[k] = i[k];
    out[i.id] = e;
  }
  return out;
}

/** One structural edit: its history step carries the inputs before and after. */
function structuralEdit(label: string, change: (inputs: AudioMixerInput[]) => InputEdit, seed?: AudioSourceRecord): void {
  const source = currentAudioSource() ?? seed;
  if (!source) return;
  const edit = change(source.inputs);
  if (mixIdentity(edit.inputs) === mixIdentity(source.inputs) && edit.inputs.length === source.inputs.length) return;
  const before = structuredClone(source.inputs);
  applySource(edit.inputs.length ? { ...source, inputs: edit.inputs } : null, true);
  if (edit.selectedId !== undefined) useAnimationStore.setState({ selectedTimelineAudioInputId: edit.selectedId });
  useProjectStore.getState().markDirty();
  recordHistoryStep(label, null, { audioClipStructureChange: { before, after: structuredClone(edit.inputs) } });
}

/** Puts back the inputs of one side of a structural step (undo and redo). */
export function applyAudioClipStructure(side: unknown): void {
  if (!Array.isArray(side)) return;
  const source = currentAudioSource();
  const inputs = side as AudioMixerInput[];
  if (!source) {
    if (inputs.length) applySource(readAudioSource({ kind: 'file', inputs }), true);
    return;
  }
  applySource(inputs.length ? { ...source, inputs: structuredClone(inputs) } : null, true);
}

function newSource(): AudioSourceRecord {
  return { kind: 'file', inputs: [], offsetSec: 0, musicCategory: 'auto', beatSettings: beatSettingsOf(null), status: 'analyzing' };
}

// Raised whenever the document's audio is cleared or restored (another document took the
// place of the open one): a probe answering after that belongs to a document that is gone.
let audioDocument = 0;

/** Runs the wait of an add; the caller's may fail once the wait answered, so that nothing is added. */
export type AddWait = <T>(wait: () => Promise<T>) => Promise<T>;

/**
 * Probes a file and adds it as an input; refusals and failures show "Could not add audio".
 * `around` runs the probe: when it fails after the probe answered, the call fails with that
 * error and nothing is added or shown.
 */
export async function attachAudioFile(path: string, around: AddWait = (wait) => wait()): Promise<void> {
  const epoch = audioDocument;
  let probed = false;
  let probe: { filename?: string; durationSecs?: number };
  try {
    probe = await around(async () => {
      const answer = await invoke<{ filename?: string; durationSecs?: number }>('probe_audio_source', { path });
      probed = true;
      return answer;
    });
  } catch (error) {
    if (probed) throw error;
    addFailed(error);
    return;
  }
  if (epoch !== audioDocument) return;
  try {
    waveforms.forget(path);
    const duration = knownDuration(probe.durationSecs);
    const input: AudioMixerInput = {
      id: crypto.randomUUID(),
      kind: 'file',
      path,
      filename: probe.filename || fileNameOfPath(path),
      ...(duration !== undefined ? { durationSecs: duration } : {}),
      offsetSec: 0,
      gain: 1,
      muted: false,
    };
    structuralEdit('Added audio input', (inputs) => addInput(inputs, input), newSource());
    recordMediaImported('audio');
  } catch (error) {
    addFailed(error);
  }
}

function addFailed(error: unknown): void {
  // A refusal of the mix (its input limit) is no failed import.
  if (!(error instanceof AudioRefusal)) recordOperationFailed('media_import', 'decode');
  reportAddFailure(error);
}

function reportAddFailure(error: unknown): void {
  if (error instanceof AudioRefusal) reportWarning(error.title, error.message);
  else reportError('Could not add audio', error instanceof Error ? error.message : String(error), error);
}

export async function pickAudioFiles(): Promise<void> {
  const paths = await openFileDialog({ title: 'Add audio', multiple: true, filters: [{ name: 'Audio', extensions: AUDIO_FILE_EXTENSIONS }] }).catch((error: unknown) => {
    reportAddFailure(error);
    return [] as string[];
  });
  await attachAudioFiles(paths);
}

/** Adds files in turn, while the document they were picked for stays open. */
async function attachAudioFiles(paths: readonly string[]): Promise<void> {
  const epoch = audioDocument;
  for (const path of paths) {
    if (epoch !== audioDocument) return;
    await attachAudioFile(path);
  }
}

/** The base video's audio: an input whose offset is the video's trim start. */
export function attachBaseVideoAudio(video: { path: string; filename?: string; trimInSecs: number; durationSecs?: number } | null): void {
  if (!video) {
    reportWarning('No video source', 'Open a video before attaching its audio.');
    return;
  }
  const input: AudioMixerInput = { id: crypto.randomUUID(), kind: 'videoSource', path: video.path, filename: video.filename, offsetSec: video.trimInSecs, gain: 1, muted: false, ...(video.durationSecs ? { durationSecs: video.durationSecs } : {}) };
  guardedStructural('Added base video audio', (inputs) => addInput(inputs, input));
}

/** The base video of the open document as an input ("No video source" without one). */
export function attachDocumentVideoAudio(): void {
  const video = documentParts().getVideoSource();
  attachBaseVideoAudio(
    video && video.path
      ? { path: video.path, filename: video.filename, trimInSecs: video.trimIn / Math.max(1, video.frameRate || 0), durationSecs: video.duration > 0 ? video.duration : undefined }
      : null,
  );
}

/** Picks video files and adds the audio of each as a file input. */
export async function pickVideoAudio(): Promise<void> {
  const paths = await openFileDialog({ title: 'Add video audio', multiple: true, filters: [{ name: 'Video', extensions: VIDEO_EXTENSIONS }] }).catch((error: unknown) => {
    reportAddFailure(error);
    return [] as string[];
  });
  await attachAudioFiles(paths);
}

/** A video layer's audio as an input, over the layer's clip on the timeline. */
export function attachLayerAudio(layerId: string): void {
  const item = findItem(useLayerStackStore.getState().items, layerId);
  if (!item) {
    reportAddFailure(new AudioRefusal('Not a video layer', 'The layer no longer exists.'));
    return;
  }
  guardedStructural('Added layer audio', (inputs) => addInput(inputs, layerAudioInput(item, crypto.randomUUID())));
}

export function attachSelectedLayerAudio(): void {
  const id = selectedLayerWithAudio();
  if (id) attachLayerAudio(id);
  else reportAddFailure(new AudioRefusal('No layer audio', 'Select a video layer that has audio.'));
}

function guardedStructural(label: string, change: (inputs: AudioMixerInput[]) => InputEdit): void {
  try {
    structuralEdit(label, change, newSource());
  } catch (error) {
    reportAddFailure(error);
  }
}

/** A live device as an input (captured by the live session once one runs). */
export function addLiveInput(deviceId: string, deviceName: string): void {
  const input: AudioMixerInput = { id: crypto.randomUUID(), kind: 'live', deviceId, deviceName, offsetSec: 0, gain: 1, muted: false };
  guardedStructural('Added audio input', (inputs) => addInput(inputs, input));
}

export function removeAudioInput(id: string): void {
  guardedStructural('Removed audio input', (inputs) => removeInput(inputs, id));
}

export function detachAudio(): void {
  guardedStructural('Removed audio', () => ({ inputs: [] }));
}

export function duplicateAudioClip(id: string): void {
  guardedStructural('Duplicate audio clip', (inputs) => duplicateClip(inputs, id, crypto.randomUUID()));
}

export function splitAudioClip(): void {
  const id = useAnimationStore.getState().selectedTimelineAudioInputId;
  const t = useAnimationStore.getState().timeline.currentTime;
  guardedStructural('Split audio clip', (inputs) => splitClip(inputs, id, t, crypto.randomUUID()));
}

const EDIT_LABELS: Record<ClipEdit['kind'], string> = {
  move: 'Move audio clip',
  trimStart: 'Trim audio clip start',
  trimEnd: 'Trim audio clip end',
  slip: 'Slip audio clip',
  fadeIn: 'Audio clip fade in',
  fadeOut: 'Audio clip fade out',
  gain: 'Audio input level',
  muted: 'Mute audio input',
};

/**
 * What a user hears of the inputs: a clip edit or record edit that leaves it as it was (a level
 * reset at 100 %, a clip moved onto its own start, a trim held at its limit) is no change.
 */
function heardInputs(inputs: readonly AudioMixerInput[]): string {
  return JSON.stringify(
    inputs.map((i) => {
      const span = timelineSpan(i, i.durationSecs);
      return [i.id, i.kind, i.path ?? null, i.deviceId ?? null, i.offsetSec, span?.start ?? null, span?.end ?? null, i.fadeInSec ?? 0, i.fadeOutSec ?? 0, i.gain, i.muted];
    }),
  );
}

function heardRecord(s: AudioSourceRecord): string {
  const span = timelineSpan(s, s.durationSecs);
  return JSON.stringify([heardInputs(s.inputs), s.offsetSec, span?.start ?? null, span?.end ?? null, s.volume ?? 1, s.beatSettings, s.musicCategory]);
}

/** A clip edit; repeated edits of one field of one clip coalesce into one step. */
export function editAudioClip(id: string, edit: ClipEdit): void {
  const source = currentAudioSource();
  if (!source) return;
  try {
    const next = editClip(source.inputs, id, edit);
    if (heardInputs(next.inputs) === heardInputs(source.inputs)) return;
    applySource({ ...source, inputs: next.inputs }, false);
    useProjectStore.getState().markDirty();
    recordHistoryStep(EDIT_LABELS[edit.kind], edit.kind === 'muted' ? null : `audio-clip::${id}::${edit.kind}`);
  } catch (error) {
    reportAddFailure(error);
  }
}

/** One edit of the record; with `rebake` the drivers are baked anew inside the same step. */
function editRecord(label: string, key: string | null, change: (s: AudioSourceRecord) => AudioSourceRecord, rebake = false): void {
  const source = currentAudioSource();
  if (!source) return;
  const next = change(source);
  if (heardRecord(next) === heardRecord(source)) return;
  setRecord(next);
  useProjectStore.getState().markDirty();
  if (rebake && currentAudioSource()?.status === 'ready') rebakeDrivers();
  recordHistoryStep(label, key);
}

/** The whole file mix's timing (its prepared file stays; the drivers bake anew). */
export function setMixTiming(edit: MixTimingEdit): void {
  editRecord(`Audio mix ${edit.kind}`, `audio-mix::${edit.kind}`, (s) => editMixTiming(s, edit), true);
}

export function setMixVolume(volume: number): void {
  editRecord('Audio volume', 'audio-volume', (s) => withVolume(s, volume));
}

export function setBeatSettings(fields: Partial<BeatSettings>): void {
  editRecord('Beat settings', `beat-settings::${Object.keys(fields).sort().join(',')}`, (s) => ({ ...s, beatSettings: beatSettingsOf({ ...s.beatSettings, ...fields }) }), true);
}

/** A new music category drops the cached analyses and analyses the mix again. */
export function setMusicCategory(category: string): void {
  editRecord('Music category', null, (s) => ({ ...s, musicCategory: category, ...(s.path ? { status: 'analyzing' as const } : {}) }));
  const source = currentAudioSource();
  // An analysis of the earlier category still running answers for nothing; so does this one
  // once the mix was prepared anew meanwhile (its own analysis takes the new category).
  const generation = ++analysisGeneration;
  void analyses
    .clear()
    .catch(() => {})
    .then(() => {
      if (generation === analysisGeneration && source?.path) void analyse(source.path, category);
    });
}

/** Restores the record of an opened project; a missing file keeps the baked keyframes. */
async function restoreAudio(raw: unknown): Promise<void> {
  const epoch = ++audioDocument;
  const source = readAudioSource(raw);
  applySource(null, true);
  if (!source) return;
  const files = source.inputs.filter(isFileInput);
  const missing: string[] = [];
  for (const f of files) {
    if (f.path) waveforms.forget(f.path);
    try {
      await invoke('probe_audio_source', { path: f.path });
    } catch (error) {
      if (isMissing(error)) missing.push(f.path ?? '');
    }
    // Another document opened meanwhile: this audio is not its own.
    if (epoch !== audioDocument) return;
  }
  if (missing.length) {
    setRecord({ ...source, status: 'missing' });
    reportWarning('Audio source unavailable', "The project's audio file could not be restored. Baked keyframes are preserved.");
    return;
  }
  withoutHistory(() => applySource({ ...source, path: undefined }, true));
}

let installed = false;

/** Installs the audio part of the project document. */
export function installAudio(): void {
  if (installed) return;
  installed = true;
  installDocumentParts({
    clearAudio: () => {
      audioDocument += 1;
      applySource(null, true);
    },
    restoreAudio: (audio) => restoreAudio(audio),
    collectAudio: (mode) => {
      const s = currentAudioSource();
      return s ? savedAudioSource(s, mode) : undefined;
    },
    getAudioInputEdits: () => audioInputEdits(currentAudioSource()),
    applyAudioInputEdits: (edits) => {
      const source = currentAudioSource();
      if (!source) return;
      const inputs = source.inputs.map((i) => {
        const e = edits[i.id] as AudioInputEdit | undefined;
        if (!e) return i;
        const next: AudioMixerInput = { ...i, offsetSec: e.offsetSec, gain: e.gain, muted: e.muted };
        // A field the step's input left out is left out again (at its default): the saved
        // record is the step's own, also where the edit undone or redone had set the field.
        for (const k of ['fadeInSec', 'fadeOutSec', 'clipStartSec'] as const) {
          const v = e[k];
          if (v === undefined) delete next[k];
          else next[k] = v;
        }
        if (e.clipEndSec >= 0) next.clipEndSec = e.clipEndSec;
        else delete next.clipEndSec;
        return next;
      });
      applySource({ ...source, inputs }, false);
    },
    getAudioMixEdits: () => audioMixEdits(currentAudioSource()),
    applyAudioMixEdits: (edits) => {
      const source = currentAudioSource();
      if (!source || !edits) return;
      const next = withMixEdits(source, edits as AudioMixEdit);
      // The category guides the analysis: a prepared mix is analysed again for the category put
      // back (a mix still being prepared is analysed for it once ready).
      const reanalyse = next.musicCategory !== source.musicCategory && !!next.path && !rebuilder.busy;
      setRecord(reanalyse ? { ...next, status: 'analyzing' } : next);
      if (reanalyse) void analyse(next.path!, next.musicCategory);
    },
    isAudioDriverRegenerationPending: () => rebuilder.busy,
    applyAudioClipStructure,
    getAudioInputs: () => (currentAudioSource()?.inputs ?? []) as unknown as AudioInputRecord[],
    relinkAudioInputs: (from, to, durationSecs) => {
      const source = currentAudioSource();
      if (!source) return;
      const inputs = source.inputs.map((i) => (isFileInput(i) && i.path === from ? { ...i, path: to, filename: fileNameOfPath(to), ...(durationSecs !== null ? { durationSecs } : {}) } : i));
      applySource({ ...source, inputs }, true);
    },
  });
}
