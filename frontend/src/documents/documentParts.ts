// The document's parts that other areas' stores hold (control mappings, audio, the video
// source, the AI activity list). Each area installs its part; until then the defaults keep
// what a record carries, so opening and saving a project never drops those members.

import { fileNameOf } from './fileKinds';

export interface VideoSourceInfo {
  videoId: string;
  path: string;
  filename: string;
  width: number;
  height: number;
  frameRate: number;
  frameCount: number;
  duration: number;
  hasAudio: boolean;
  trimIn: number;
  trimOut: number;
  meta?: unknown;
}

/** A file audio input as the document saves it. */
export interface AudioInputRecord {
  id?: string;
  kind?: string;
  path?: string;
  filename?: string;
  durationSecs?: number;
  offsetSec?: number;
  clipStartSec?: number;
  clipEndSec?: number;
  [member: string]: unknown;
}

export interface DocumentParts {
  getControlBindings: () => unknown;
  setControlBindings: (bindings: unknown, input: unknown) => void;
  clearControlBindings: () => void;
  getControlInput: () => unknown;
  /** Errors of a record's control mappings and control-input settings (empty when valid). */
  validateControls: (bindings: unknown, input: unknown) => string[];
  clearAudio: () => void;
  restoreAudio: (audio: unknown, projectPath: string | null) => Promise<void> | void;
  collectAudio: (mode: string) => unknown;
  getAudioInputEdits: () => Record<string, unknown>;
  applyAudioInputEdits: (edits: Record<string, unknown>, regenerate: boolean) => void;
  /** The edits of the whole audio mix (its timing, volume and beat settings), or null without audio. */
  getAudioMixEdits: () => unknown;
  /** Puts back the mix edits `getAudioMixEdits` gave (undo and redo). */
  applyAudioMixEdits: (edits: unknown) => void;
  isAudioDriverRegenerationPending: () => boolean;
  /** Puts back the audio inputs of one side of a structural audio edit (undo and redo). */
  applyAudioClipStructure: (side: unknown) => void;
  /** The audio inputs of the open document (file, base-video and live inputs). */
  getAudioInputs: () => AudioInputRecord[];
  /** Points the file inputs that read `from` at `to`, with the replacement's duration. */
  relinkAudioInputs: (from: string, to: string, durationSecs: number | null) => void;
  getVideoSource: () => VideoSourceInfo | null;
  setVideoSource: (source: VideoSourceInfo | null) => void;
  clearAiActivity: () => void;
  /**
   * The keyframes an automatic animation region's generator writes for it today, or null
   * when no generator is known for it (the region is then kept as saved).
   */
  generateRegionKeyframes: (instance: unknown, track: unknown, project: unknown) => { id?: string; timestamp?: number; value?: unknown; interpolation?: string }[] | null;
  /**
   * The loaded animation with its plain tracks that match an effect's automatic animation
   * adopted into bundles, and the tracks of discrete parameters that carry no step given the
   * parameter's step, read once the layers of the record are in the stack.
   */
  adoptAutomaticTracks: (project: unknown, items: unknown[]) => unknown;
  pausePlayback: () => void;
  invalidateFrameCache: () => void;
}

// Members of the open record that no store holds yet, written back as they were read.
let keptAudio: unknown = undefined;
let keptBindings: unknown = undefined;
let keptInput: unknown = undefined;
let videoSource: VideoSourceInfo | null = null;

function keptInputs(audio: unknown): AudioInputRecord[] {
  const inputs = (audio as { inputs?: unknown } | null | undefined)?.inputs;
  return Array.isArray(inputs) ? inputs.filter((i): i is AudioInputRecord => typeof i === 'object' && i !== null) : [];
}

/** The audio record with the file inputs of `from` reading `to` instead. */
export function relinkedAudio(audio: unknown, from: string, to: string, durationSecs: number | null): unknown {
  if (!keptInputs(audio).length) return audio;
  const inputs = (audio as { inputs: AudioInputRecord[] }).inputs.map((input) =>
    input && input.kind !== 'live' && input.kind !== 'videoSource' && input.path === from
      ? { ...input, path: to, filename: fileNameOf(to), ...(durationSecs !== null ? { durationSecs } : {}) }
      : input,
  );
  return { ...(audio as object), inputs };
}

const defaults: DocumentParts = {
  getControlBindings: () => keptBindings,
  setControlBindings: (bindings, input) => {
    keptBindings = bindings;
    keptInput = input;
  },
  clearControlBindings: () => {
    keptBindings = undefined;
    keptInput = undefined;
  },
  getControlInput: () => keptInput,
  validateControls: (bindings) =>
    bindings === undefined || bindings === null || Array.isArray(bindings) ? [] : ['Control mappings: mappings must be a list'],
  clearAudio: () => {
    keptAudio = undefined;
  },
  restoreAudio: (audio) => {
    keptAudio = audio;
  },
  collectAudio: () => keptAudio,
  getAudioInputEdits: () => ({}),
  applyAudioInputEdits: () => {},
  getAudioMixEdits: () => null,
  applyAudioMixEdits: () => {},
  isAudioDriverRegenerationPending: () => false,
  applyAudioClipStructure: () => {},
  getAudioInputs: () => keptInputs(keptAudio),
  relinkAudioInputs: (from, to, durationSecs) => {
    keptAudio = relinkedAudio(keptAudio, from, to, durationSecs);
  },
  getVideoSource: () => videoSource,
  setVideoSource: (source) => {
    videoSource = source;
  },
  clearAiActivity: () => {},
  generateRegionKeyframes: () => null,
  adoptAutomaticTracks: (project) => project,
  pausePlayback: () => {},
  invalidateFrameCache: () => {},
};

let parts: DocumentParts = { ...defaults };

export function documentParts(): DocumentParts {
  return parts;
}

/** Installs an area's part of the document (the rest keeps its current behaviour). */
export function installDocumentParts(next: Partial<DocumentParts>): () => void {
  const before = parts;
  parts = { ...parts, ...next };
  return () => {
    parts = before;
  };
}
