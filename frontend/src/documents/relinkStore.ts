// Missing media of the open document: the inventory of sources that need a replacement and
// the relink of one of them after every check passed.
import { create } from 'zustand';
import { recordMediaImported, recordOperationFailed } from '../analytics/analyticsClient';
import { invoke } from '../bridge';
import { useHistoryStore, withoutHistory, type HistoryEntry, type HistorySnapshot } from '../history/historyStore';
import { errorText } from '../shell/commandErrors';
import { createLogger } from '../shell/logger';
import { useDialogStore } from '../stores/dialogStore';
import { useImageStore } from '../stores/imageStore';
import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { useProjectStore } from '../stores/projectStore';
import { documentParts, type AudioInputRecord, type VideoSourceInfo } from './documentParts';
import { currentDocumentEpoch, isDocumentReplacing } from './documentReplacement';
import { openFileDialog } from './fileDialogs';
import { fileNameOf, VIDEO_EXTENSIONS } from './fileKinds';
import { mapItems, parametersOf, walkItems } from './mediaLayers';
import { mediaDimensions, type MediaRecord, type QuorvaneProject } from './projectRecord';
import { useTimelineStore } from '../stores/timelineStore';
import {
  checkAudio,
  checkImagePrimary,
  checkPrimaryVideo,
  checkVideoLayer,
  savedVideoLayer,
  type RelinkFacts,
} from './replacementRules';
import { frameFromPlainAnswer, repeatResizes, savedResizes } from './source';
import { isEmbeddedSourceCopy, sourceFileName } from './sourceName';

const log = createLogger('quorvane::ui::relink');

export type MissingKind = 'image' | 'video' | 'audio' | 'lut';

export interface MissingSource {
  id: string;
  path: string;
  filename: string;
  kind: MissingKind;
  owners: string[];
  error: string;
  videoIds: string[];
  lutIds: string[];
  audioIds: string[];
  archiveOwned: boolean;
  primary?: MediaRecord;
  primaryOwnerId?: string | null;
  primaryIdentity?: { sourceKind: unknown; assetId: unknown; videoId: unknown } | null;
}

export const WAIT_FOR_PROJECT = 'Wait for the current project operation to finish, then locate the source again.';
export const ARCHIVE_ERROR = 'Embedded project media is corrupt or unavailable. Reopen an intact project archive.';
export const PRIMARY_CHANGED = 'The primary layer changed while locating media. Refresh the source list and try again.';
export const ANIMATED_TRIM_INVALID = 'An animated video trim has an invalid frame value.';
export const RANGE_CHANGED = 'A video range changed while locating media. Try locating the source again.';
const UNAVAILABLE = 'The source file is unavailable.';
// Refusals that come from the document changing meanwhile, not from the file that was chosen.
const DOCUMENT_CHANGED = new Set([PRIMARY_CHANGED, RANGE_CHANGED, ANIMATED_TRIM_INVALID]);
const FRAME_BATCH = 256;
const TRIM_PARAMETERS = new Set(['trimInFrame', 'trimOutFrame']);

const KIND_FILTERS: Record<MissingKind, string[]> = {
  video: VIDEO_EXTENSIONS,
  audio: ['wav', 'mp3', 'flac', 'aiff', 'aif', 'm4a', 'aac', 'ogg', 'opus', ...VIDEO_EXTENSIONS],
  image: ['png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp', 'tif', 'tiff', 'svg'],
  lut: ['cube'],
};

interface RelinkState {
  sources: MissingSource[];
  isChecking: boolean;
  isRelinking: boolean;
  error: string | null;
  generation: number;
  request: number;
  archivePaths: Set<string>;
  failures: Map<string, string>;
  reset: () => void;
  registerArchiveSources: (record: QuorvaneProject) => void;
  noteFailure: (path: string, error: string) => void;
  isArchiveOwned: (path: string) => boolean;
  refresh: () => Promise<void>;
  /** After an open: refresh, and show the dialog when sources are missing or the check failed. */
  refreshAfterOpen: () => Promise<void>;
  relink: (id: string, path?: string, step?: () => Promise<void> | void) => Promise<boolean>;
}

interface Candidate {
  id: string;
  path: string;
  kind: MissingKind;
  owners: string[];
  videoIds: string[];
  lutIds: string[];
  audioIds: string[];
  primary?: MediaRecord;
  primaryOwnerId?: string | null;
  primaryIdentity?: MissingSource['primaryIdentity'];
  layers: StackItem[];
  audio: AudioInputRecord[];
  /** The working copy of a picture stored inside the project archive. */
  archiveCopy?: boolean;
}

function primaryOwner(items: StackItem[]): StackItem | null {
  const first = items[0];
  return first && first.type === 'image' && first.locked === true ? first : null;
}

async function collectCandidates(): Promise<Candidate[]> {
  const project = useProjectStore.getState();
  const record = project.currentProject as unknown as QuorvaneProject | null;
  const items = useLayerStackStore.getState().items;
  const byPath = new Map<string, Candidate>();
  const add = (path: string, kind: MissingKind, owner: string, extra: Partial<Candidate> = {}) => {
    const existing = byPath.get(path);
    if (existing) {
      if (kind === 'video') existing.kind = 'video';
      existing.owners.push(owner);
      existing.videoIds.push(...(extra.videoIds ?? []));
      existing.lutIds.push(...(extra.lutIds ?? []));
      existing.audioIds.push(...(extra.audioIds ?? []));
      existing.layers.push(...(extra.layers ?? []));
      existing.audio.push(...(extra.audio ?? []));
      if (extra.primary) Object.assign(existing, { primary: extra.primary, primaryOwnerId: extra.primaryOwnerId, primaryIdentity: extra.primaryIdentity });
      return;
    }
    byPath.set(path, { id: path, path, kind, owners: [owner], videoIds: [], lutIds: [], audioIds: [], layers: [], audio: [], ...extra });
  };
  const primary = (project.missingMediaFallback as MediaRecord | null) ?? record?.media?.primary ?? null;
  // A picture embedded in the archive carries no path: it is read from the working copy the
  // opening wrote, which is checked against the saved record like any other source.
  const imagePath = useImageStore.getState().imagePath;
  const embeddedPicture = !project.missingMediaFallback && primary?.type !== 'video' && primary?.referenceType === 'embedded';
  const embeddedCopy = embeddedPicture && imagePath && isEmbeddedSourceCopy(imagePath) ? imagePath : null;
  if (primary && (primary.path || project.missingMediaFallback || embeddedCopy)) {
    let path = primary.path ?? '';
    if (primary.referenceType === 'relative' && !project.missingMediaFallback) {
      path = await invoke<string>('resolve_media_path', { media: primary, projectPath: project.projectPath }).catch(() => path);
    } else if (!project.missingMediaFallback) {
      path = documentParts().getVideoSource()?.path ?? useImageStore.getState().imagePath ?? path;
    }
    const owner = primaryOwner(items);
    const isVideo = primary.type === 'video';
    const usesBase = !isVideo || [...walkItems(items)].some((i) => parametersOf(i).sourceKind === 'video' && i.locked === true);
    if (path && usesBase) {
      const p = owner ? parametersOf(owner) : {};
      add(path, isVideo ? 'video' : 'image', 'Primary source', {
        primary,
        primaryOwnerId: owner?.id ?? null,
        primaryIdentity: owner ? { sourceKind: p.sourceKind, assetId: p.assetId, videoId: p.videoId } : null,
        archiveCopy: path === embeddedCopy,
      });
    }
  }
  for (const item of walkItems(items)) {
    const p = parametersOf(item);
    if (item === primaryOwner(items) && primary?.type === 'video') continue;
    if (p.sourceKind === 'video' && typeof p.videoPath === 'string' && p.videoPath) {
      add(p.videoPath, 'video', item.name || 'Video layer', { videoIds: [item.id], layers: [item] });
    }
    if (item.type === 'lut' && typeof p.customPath === 'string' && p.customPath) {
      add(p.customPath, 'lut', item.name || 'LUT layer', { lutIds: [item.id], layers: [item] });
    }
  }
  for (const input of documentParts().getAudioInputs()) {
    if (input.kind !== 'file' || typeof input.path !== 'string' || !input.path) continue;
    add(input.path, 'audio', `Audio: ${input.filename || 'input'}`, {
      audioIds: typeof input.id === 'string' ? [input.id] : [],
      audio: [input],
    });
  }
  return [...byPath.values()];
}

interface CandidateFacts {
  facts: RelinkFacts;
  /** The file checked as audio, for a source that feeds audio inputs. */
  audio: RelinkFacts | null;
}

/** The file's facts as the candidate's kind needs them (a video that feeds audio also as audio). */
async function validate(candidate: Candidate, path: string): Promise<CandidateFacts> {
  const ask = (kind: MissingKind) =>
    invoke<RelinkFacts>('validate_project_relink', { path, kind, checksum: candidate.primary?.checksum ?? null });
  const facts = await ask(candidate.kind);
  if (!candidate.audio.length) return { facts, audio: null };
  return { facts, audio: candidate.kind === 'audio' ? facts : await ask('audio') };
}

interface Inspection {
  path: string;
  available: boolean;
  error?: string | null;
}

function check(candidate: Candidate, { facts, audio }: CandidateFacts): string | null {
  if (candidate.primary) {
    const p = candidate.primary;
    const failed =
      candidate.kind === 'video'
        ? checkPrimaryVideo(facts, {
            ...mediaDimensions(p),
            frameRate: p.frameRate as number | undefined,
            duration: p.duration as number | undefined,
            trimIn: p.trimIn as number | undefined,
            trimOut: p.trimOut as number | undefined,
          })
        : checkImagePrimary(facts, mediaDimensions(p));
    if (failed) return failed;
  }
  for (const layer of candidate.layers) {
    if (candidate.kind !== 'video') continue;
    const p = parametersOf(layer);
    const failed = checkVideoLayer(facts, savedVideoLayer(p));
    if (failed) return failed;
  }
  if (audio) {
    const failed = checkAudio(audio, candidate.audio);
    if (failed) return failed;
  }
  return null;
}

interface TrackRecord {
  effectId?: unknown;
  parameterPath?: unknown;
  keyframes?: { value?: unknown }[];
}

function animatedTrimTracks(layerId: string): TrackRecord[] {
  const project = useTimelineStore.getState().project as { tracks?: unknown } | null;
  const tracks = Array.isArray(project?.tracks) ? (project.tracks as TrackRecord[]) : [];
  return tracks.filter(
    (t) =>
      t && t.effectId === layerId && typeof t.parameterPath === 'string' && TRIM_PARAMETERS.has(t.parameterPath) &&
      Array.isArray(t.keyframes) && t.keyframes.length > 0,
  );
}

/**
 * Every frame the document uses at a range boundary of the candidate's video: the first and
 * last frame of the primary trim and of each layer's trim; a layer whose trim is animated
 * can reach any frame of its clip, so the whole clip counts.
 */
export function boundaryFrames(candidate: Pick<Candidate, 'primary' | 'kind' | 'layers'>, fileFrameCount = 0): number[] {
  const frames = new Set<number>();
  const addRange = (start: unknown, end: unknown) => {
    if (typeof start === 'number' && Number.isFinite(start)) frames.add(Math.max(0, Math.floor(start)));
    if (typeof end === 'number' && Number.isFinite(end)) frames.add(Math.max(0, Math.floor(end) - 1));
  };
  if (candidate.primary && candidate.kind === 'video') addRange(candidate.primary.trimIn ?? 0, candidate.primary.trimOut);
  for (const layer of candidate.layers) {
    const p = parametersOf(layer);
    addRange(p.trimInFrame ?? 0, p.trimOutFrame ?? p.frameCount);
    const animated = animatedTrimTracks(layer.id);
    if (!animated.length) continue;
    for (const track of animated) {
      for (const key of track.keyframes ?? []) {
        if (typeof key?.value !== 'number' || !Number.isFinite(key.value)) throw new Error(ANIMATED_TRIM_INVALID);
      }
    }
    const saved = typeof p.frameCount === 'number' && p.frameCount > 0 ? Math.round(p.frameCount) : 0;
    const count = Math.max(1, saved || Math.round(fileFrameCount) || 1);
    for (let frame = 0; frame < count; frame++) frames.add(frame);
  }
  return [...frames].sort((a, b) => a - b);
}

/**
 * The video source a located primary video becomes: the new stream with the saved trims (else
 * those of the source it replaces, else the whole stream), each kept within the stream.
 */
function primaryVideoSource(
  primary: MediaRecord,
  videoId: string,
  path: string,
  meta: { avgFrameRate?: number; nbFrames?: number; hasAudio?: boolean; displayWidth?: number; displayHeight?: number; durationSecs?: number },
  facts: RelinkFacts,
  frame: ImageData,
): VideoSourceInfo {
  const earlier = documentParts().getVideoSource();
  const count = Math.max(1, Math.round(meta.nbFrames ?? facts.video?.nbFrames ?? 1));
  const fps = meta.avgFrameRate ?? facts.video?.avgFrameRate ?? 0;
  const whole = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
  const trimIn = Math.min(Math.max(0, Math.floor(whole(primary.trimIn) ?? earlier?.trimIn ?? 0)), count - 1);
  const trimOut = Math.min(count, Math.max(trimIn + 1, Math.floor(whole(primary.trimOut) ?? earlier?.trimOut ?? count)));
  return {
    videoId,
    path,
    filename: fileNameOf(path),
    width: meta.displayWidth ?? frame.width,
    height: meta.displayHeight ?? frame.height,
    frameRate: fps || 30,
    frameCount: count,
    duration: meta.durationSecs ?? facts.video?.durationSecs ?? count / (fps || 30),
    hasAudio: meta.hasAudio ?? earlier?.hasAudio ?? false,
    trimIn,
    trimOut,
    meta,
  };
}

/** The audio inputs of one side of a structural audio step, those of `from` reading `to`. */
function relinkAudioSide(side: unknown, from: string, to: string, durationSecs: number | null): unknown {
  if (!Array.isArray(side)) return side;
  return side.map((input: unknown) => {
    const i = input as { kind?: unknown; path?: unknown } | null;
    if (!i || typeof i !== 'object' || i.kind === 'live' || i.path !== from) return input;
    return { ...i, path: to, filename: fileNameOf(to), ...(durationSecs !== null ? { durationSecs } : {}) };
  });
}

/** History steps that put back whole audio inputs (clip structure edits) read the located file. */
function relinkAudioHistory(from: string, to: string, durationSecs: number | null): void {
  const map = (e: HistoryEntry): HistoryEntry => {
    const change = e.audioClipStructureChange;
    if (!change) return e;
    return {
      ...e,
      audioClipStructureChange: {
        before: relinkAudioSide(change.before, from, to, durationSecs),
        after: relinkAudioSide(change.after, from, to, durationSecs),
      },
    };
  };
  const history = useHistoryStore.getState();
  useHistoryStore.setState({
    current: history.current ? map(history.current) : null,
    undoStack: history.undoStack.map(map),
    redoStack: history.redoStack.map(map),
  });
}

function rewritePath(items: StackItem[], from: string, to: string, facts: Record<string, unknown>): StackItem[] {
  return mapItems(items, (item) => {
    const p = parametersOf(item);
    if (p.videoPath === from) return { ...item, parameters: { ...p, videoPath: to, videoFilename: fileNameOf(to), ...facts } };
    if (item.type === 'lut' && p.customPath === from) return { ...item, parameters: { ...p, customPath: to, ...facts } };
    return item;
  });
}

export const useRelinkStore = create<RelinkState>((set, get) => {
  const current = (generation: number) => get().generation === generation;

  return {
    sources: [],
    isChecking: false,
    isRelinking: false,
    error: null,
    generation: 0,
    request: 0,
    archivePaths: new Set(),
    failures: new Map(),

    reset: () => {
      set({
        sources: [],
        isChecking: false,
        isRelinking: false,
        error: null,
        generation: get().generation + 1,
        archivePaths: new Set(),
        failures: new Map(),
      });
      useDialogStore.getState().setMissingMediaDialogOpen(false);
    },

    registerArchiveSources: (record) => {
      const paths = new Set<string>();
      const primary = record.media?.primary;
      const embedded = primary?.referenceType === 'embedded';
      if (embedded && primary.path) paths.add(primary.path);
      for (const item of walkItems((record.items ?? []) as StackItem[])) {
        const p = parametersOf(item);
        if (embedded && typeof p.videoPath === 'string' && p.videoPath) paths.add(p.videoPath);
        if (embedded && typeof p.customPath === 'string' && p.customPath) paths.add(p.customPath);
        if (p.generatedVideoEmbedded === true && typeof p.videoPath === 'string' && p.videoPath) paths.add(p.videoPath);
      }
      const audio = record.audio as { inputs?: { referenceType?: string; path?: string }[] } | undefined;
      for (const input of audio?.inputs ?? []) {
        if (input.referenceType === 'embedded' && input.path) paths.add(input.path);
      }
      set({ archivePaths: paths });
    },

    noteFailure: (path, error) => {
      const failures = new Map(get().failures);
      failures.set(path, error);
      set({ failures });
    },

    isArchiveOwned: (path) => get().archivePaths.has(path),

    refresh: async () => {
      if (get().isRelinking) return;
      const generation = get().generation;
      const request = get().request + 1;
      const epoch = currentDocumentEpoch();
      // The latest check of the list; its answer is the list's only while the document it read is
      // still the open one (an image or video opening as a new document resets the list first).
      const latest = () => current(generation) && get().request === request;
      const forThisDocument = () => latest() && currentDocumentEpoch() === epoch;
      set({ request, isChecking: true });
      try {
        const candidates = await collectCandidates();
        let inspections: Inspection[];
        try {
          inspections = candidates.length
            ? await invoke<Inspection[]>('inspect_project_media_paths', { paths: candidates.map((c) => c.path) })
            : [];
        } catch (err) {
          // Without the inspection the sources that failed to load stand as unavailable.
          log.warn('inspect_project_media_paths failed', { error: errorText(err) });
          inspections = candidates.map((c) => ({ path: c.path, available: !get().failures.has(c.path), error: get().failures.get(c.path) }));
        }
        const placeholder = useProjectStore.getState().missingMediaFallback !== null;
        const problems: MissingSource[] = [];
        for (const candidate of candidates) {
          const inspected = inspections.find((i) => i.path === candidate.path);
          let error: string | null = null;
          const archiveOwned = candidate.archiveCopy === true || get().archivePaths.has(candidate.path);
          if (!inspected?.available) {
            error = inspected?.error || UNAVAILABLE;
          } else {
            try {
              error = check(candidate, await validate(candidate, candidate.path));
            } catch (err) {
              error = errorText(err);
            }
            if (!error && (get().failures.has(candidate.path) || (candidate.primary && placeholder))) {
              error = archiveOwned
                ? 'The embedded source file is available. Reopen the project to reload it.'
                : 'The source file is available. Locate it to reload.';
            }
          }
          if (error) {
            problems.push({
              id: candidate.id,
              path: candidate.path,
              filename: candidate.archiveCopy ? sourceFileName(candidate.path) : fileNameOf(candidate.path),
              kind: candidate.kind,
              owners: candidate.owners,
              error,
              videoIds: candidate.videoIds,
              lutIds: candidate.lutIds,
              audioIds: candidate.audioIds,
              archiveOwned,
              primary: candidate.primary,
              primaryOwnerId: candidate.primaryOwnerId,
              primaryIdentity: candidate.primaryIdentity,
            });
          }
        }
        if (!forThisDocument()) return;
        const archived = problems.filter((p) => p.archiveOwned);
        set({
          sources: problems.filter((p) => !p.archiveOwned),
          error: archived.length ? [ARCHIVE_ERROR, ...archived.map((p) => `${p.filename}: ${p.error}`)].join('\n') : null,
        });
      } catch (err) {
        if (forThisDocument()) set({ error: errorText(err) });
      } finally {
        if (latest()) set({ isChecking: false });
      }
    },

    refreshAfterOpen: async () => {
      await get().refresh();
      const s = get();
      if (s.sources.length > 0 || s.error) useDialogStore.getState().setMissingMediaDialogOpen(true);
    },

    relink: async (id, givenPath, step) => {
      const s = get();
      if (s.isChecking || s.isRelinking) return false;
      // A located source would land on a document being opened, closed or replaced, half done.
      if (useProjectStore.getState().isLoading || isDocumentReplacing()) {
        set({ error: WAIT_FOR_PROJECT });
        return false;
      }
      const entry = s.sources.find((e) => e.id === id);
      if (!entry) return false;
      const generation = s.generation;
      const archiveError = s.error && s.error.startsWith(ARCHIVE_ERROR) ? s.error : null;
      set({ isRelinking: true, error: null });
      let chosen = givenPath !== undefined && givenPath !== '';
      try {
        let path = givenPath;
        if (!path) {
          const picked = await openFileDialog({
            title: `Locate ${entry.filename}`,
            defaultPath: entry.path,
            multiple: false,
            filters: [{ name: entry.kind, extensions: KIND_FILTERS[entry.kind] }],
          });
          if (picked.length === 0) return false;
          path = picked[0];
          chosen = true;
        }
        const first = (await collectCandidates()).find((c) => c.id === id);
        if (!first) throw new Error(PRIMARY_CHANGED);
        const checked = await validate(first, path);
        const { facts } = checked;
        const candidates = await collectCandidates();
        const candidate = candidates.find((c) => c.id === id);
        if (!candidate) throw new Error(PRIMARY_CHANGED);
        const failed = check(candidate, checked);
        if (failed) throw new Error(failed);

        let videoFacts: Record<string, unknown> = {};
        let frame: ImageData | null = null;
        let lutInfo: Record<string, unknown> = {};
        let videoRanges: (() => Promise<void>) | null = null;
        let videoSource: VideoSourceInfo | null = null;
        if (entry.kind === 'video') {
          const video = await invoke<{ videoId: string; meta?: Record<string, unknown> }>('import_video_layer', { path });
          const meta = (video.meta ?? {}) as { avgFrameRate?: number; nbFrames?: number; hasAudio?: boolean; displayWidth?: number; displayHeight?: number; durationSecs?: number };
          videoFacts = {
            videoId: video.videoId,
            mediaFps: meta.avgFrameRate ?? 0,
            frameCount: meta.nbFrames ?? 0,
            videoHasAudio: meta.hasAudio ?? false,
            videoMetadata: meta,
            ...(meta.displayWidth ? { assetWidth: meta.displayWidth, assetHeight: meta.displayHeight } : {}),
          };
          videoRanges = async () => {
            const fileFrames = facts.video?.nbFrames ?? 0;
            const frames = boundaryFrames(candidate, fileFrames);
            for (let i = 0; i < frames.length; i += FRAME_BATCH) {
              await invoke('validate_project_relink_video_frames', { videoId: video.videoId, frames: frames.slice(i, i + FRAME_BATCH) });
            }
            const again = (await collectCandidates()).find((c) => c.id === id);
            if (!again) throw new Error(PRIMARY_CHANGED);
            if (JSON.stringify(boundaryFrames(again, fileFrames)) !== JSON.stringify(frames)) throw new Error(RANGE_CHANGED);
          };
          await videoRanges();
          if (candidate.primary) {
            const { decodePlainFrame, toImageData } = await import('../canvas/frameHeader');
            const answer = await invoke<ArrayBuffer>('decode_video_frame', {
              videoId: video.videoId,
              frame: Math.max(0, Number(candidate.primary.trimIn ?? 0) || 0),
            });
            const f = decodePlainFrame(answer);
            frame = toImageData(f.pixels, f.width, f.height, f.colorSpace);
            videoSource = primaryVideoSource(candidate.primary, video.videoId, path, meta, facts, frame);
          }
        } else if (entry.kind === 'image' && candidate.primary) {
          frame = frameFromPlainAnswer(await invoke<ArrayBuffer>('read_project_relink_image', { path }));
        } else if (entry.kind === 'lut') {
          const probe = await invoke<{ title?: string; size?: number; kind?: string }>('probe_cube_file', { path });
          lutInfo = { customInfo: { title: probe.title, size: probe.size, kind: probe.kind } };
        }

        const ownerStill = () => {
          const again = primaryOwner(useLayerStackStore.getState().items);
          if (!entry.primary) return true;
          const p = again ? parametersOf(again) : {};
          const identity = again ? { sourceKind: p.sourceKind, assetId: p.assetId, videoId: p.videoId } : null;
          return (again?.id ?? null) === (entry.primaryOwnerId ?? null) && JSON.stringify(identity) === JSON.stringify(entry.primaryIdentity ?? null);
        };
        if (!ownerStill()) throw new Error(PRIMARY_CHANGED);
        if (step) {
          await step();
          if (!ownerStill()) throw new Error(PRIMARY_CHANGED);
          if (videoRanges) await videoRanges();
        }
        if (entry.kind === 'image' && candidate.primary) {
          const project = useProjectStore.getState().currentProject as unknown as QuorvaneProject | null;
          frame = frameFromPlainAnswer(
            await invoke<ArrayBuffer>('commit_project_relink_image', { path, projectId: project?.id ?? null }),
          );
          if (!ownerStill()) throw new Error(PRIMARY_CHANGED);
        }
        if (!current(generation)) return false;

        // Every check passed: apply in one step.
        const from = entry.path;
        const to = path;
        const audioDuration = checked.audio?.video?.durationSecs ?? checked.audio?.durationSecs;
        const relinkedDuration = typeof audioDuration === 'number' && Number.isFinite(audioDuration) ? audioDuration : null;
        // Steps recorded while the placeholder canvas stood in for the primary show the located file from now on.
        const placeholderShown = Boolean(entry.primary) && useProjectStore.getState().missingMediaFallback !== null;
        // The placeholder has the file's own size: the canvas as it was saved is the located file
        // with the resizes the record keeps for it.
        const savedRecord = useProjectStore.getState().currentProject as unknown as QuorvaneProject | null;
        const resizes = placeholderShown && frame ? savedResizes(savedRecord?.canvas) : [];
        withoutHistory(() => {
          const layers = useLayerStackStore.getState();
          useLayerStackStore.setState({ items: rewritePath(layers.items, from, to, entry.kind === 'lut' ? lutInfo : videoFacts) });
          if (entry.primary) {
            const project = useProjectStore.getState();
            const record = project.currentProject as unknown as QuorvaneProject | null;
            if (record) {
              const primary = { ...record.media.primary, path: to, filename: fileNameOf(to) };
              useProjectStore.setState({
                currentProject: { ...record, media: { ...record.media, primary } } as unknown as typeof project.currentProject,
                missingMediaFallback: null,
              });
            }
            if (videoSource) documentParts().setVideoSource(videoSource);
            if (frame) useImageStore.getState().setOriginalImage(frame, to);
          }
          if (entry.audioIds.length) documentParts().relinkAudioInputs(from, to, relinkedDuration);
        });
        if (resizes.length > 0) {
          await withoutHistory(() => repeatResizes(to, resizes));
          if (!current(generation)) return false;
        }
        const failures = new Map(get().failures);
        failures.delete(from);
        set({ failures });
        useProjectStore.getState().markDirty();
        documentParts().invalidateFrameCache();
        // Earlier steps take the new file's stream facts too: the ids they held name a file that is gone.
        const canvasSize = useImageStore.getState().originalDimensions;
        // A step recorded over the placeholder shows the located file on the saved canvas.
        useHistoryStore.getState().rewriteSnapshots((snap: HistorySnapshot) => {
          const overPlaceholder = placeholderShown && snap.imagePath === '';
          return {
            ...snap,
            items: rewritePath(snap.items, from, to, entry.kind === 'lut' ? lutInfo : videoFacts),
            imagePath: snap.imagePath === from || overPlaceholder ? to : snap.imagePath,
            ...(overPlaceholder && resizes.length > 0
              ? { sourceResizes: resizes.map((r) => ({ ...r })), imageDimensions: canvasSize ? { ...canvasSize } : snap.imageDimensions }
              : {}),
          };
        });
        // Clip structure steps hold whole inputs, those removed since included.
        relinkAudioHistory(from, to, relinkedDuration);
        set({ sources: get().sources.filter((e) => e.id !== id) });
        // A located file is media brought into the project again (a LUT is no media kind).
        if (entry.kind !== 'lut') recordMediaImported(entry.kind);
        return true;
      } catch (err) {
        if (current(generation)) {
          const text = errorText(err);
          if (chosen && entry.kind !== 'lut' && !DOCUMENT_CHANGED.has(text)) recordOperationFailed('media_import', 'decode');
          set({ error: archiveError ? `${archiveError}\n\n${text}` : text });
        }
        return false;
      } finally {
        if (current(generation)) set({ isRelinking: false });
      }
    },
  };
});
