// The audio of a video layer as an input of the mix: the layer's file, placed so that the
// input plays the same source time the layer shows, over the layer's clip on the timeline.
import { walkItems, parametersOf } from '../documents/mediaLayers';
import { documentParts } from '../documents/documentParts';
import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { useAnimationStore } from '../timeline/animationStore';
import { clipFacts } from '../timeline/linkedClip';
import { AudioRefusal, fileNameOfPath, MAX_AUDIO_INPUTS, roundTime, type AudioMixerInput, type AudioSourceRecord } from './audioSource';

/** A video layer whose file carries an audio stream. */
export function hasLayerAudio(item: StackItem): boolean {
  const p = parametersOf(item);
  const meta = (p.videoMetadata ?? {}) as Record<string, unknown>;
  return clipFacts(item) !== null && typeof p.videoPath === 'string' && p.videoPath !== '' && (p.videoHasAudio === true || meta.hasAudio === true);
}

/** The video layers of the stack (groups searched) whose audio can be added. */
export function videoLayersWithAudio(items: StackItem[]): StackItem[] {
  return [...walkItems(items)].filter(hasLayerAudio);
}

/**
 * The input for a video layer's audio: time 0 of the file lies at the layer's timeline start
 * less its trim start, and the clip spans the layer's trimmed length (one pass, also for a
 * looping layer). Refused for a layer that is no video or whose file has no audio.
 */
export function layerAudioInput(item: StackItem, id: string): AudioMixerInput {
  const facts = clipFacts(item);
  const name = item.name || 'Video';
  if (!facts) throw new AudioRefusal('Not a video layer', `${name} is not a video layer.`);
  if (!hasLayerAudio(item)) throw new AudioRefusal('No layer audio', `${name} has no audio track.`);
  const p = parametersOf(item);
  const path = p.videoPath as string;
  const meta = (p.videoMetadata ?? {}) as Record<string, unknown>;
  const trimInSec = facts.fps > 0 ? facts.trimIn / facts.fps : 0;
  const input: AudioMixerInput = {
    id,
    kind: 'file',
    path,
    filename: typeof p.videoFilename === 'string' && p.videoFilename ? p.videoFilename : fileNameOfPath(path),
    offsetSec: roundTime(trimInSec - facts.start),
    clipStartSec: roundTime(facts.start),
    gain: 1,
    muted: false,
  };
  if (facts.fps > 0) input.clipEndSec = roundTime(facts.start + (facts.trimOut - facts.trimIn) / facts.fps);
  const duration = typeof meta.durationSecs === 'number' && meta.durationSecs > 0 ? meta.durationSecs : facts.fps > 0 ? facts.count / facts.fps : undefined;
  if (duration !== undefined) input.durationSecs = duration;
  return input;
}

/** The first selected video layer whose file has audio, or null. */
export function selectedLayerWithAudio(): string | null {
  const { items, selectedEffectIds } = useLayerStackStore.getState();
  const withAudio = new Set(videoLayersWithAudio(items).map((i) => i.id));
  return selectedEffectIds.find((id) => withAudio.has(id)) ?? null;
}

/** Whether the mix has room for another input. */
export function audioInputRoom(): boolean {
  return ((useAnimationStore.getState().audioSource as AudioSourceRecord | null)?.inputs.length ?? 0) < MAX_AUDIO_INPUTS;
}

/** Whether the open document's base video has an audio stream. */
export function baseVideoHasAudio(): boolean {
  const video = documentParts().getVideoSource();
  return !!video && !!video.path && video.hasAudio;
}
