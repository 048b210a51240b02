// The "On canvas" still of a preset: the preset inserted into copies of the stack and the
// timeline, sampled at the playhead and rendered by the native side.
import { invoke } from '../../bridge';
import { decodePlainFrame, toImageData } from '../../canvas/frameHeader';
import { prepareStack } from '../../canvas/stackSerialize';
import { useImageStore } from '../../stores/imageStore';
import { useLayerStackStore } from '../../stores/layerStackStore';
import { useProjectStore } from '../../stores/projectStore';
import { useAnimationStore } from '../../timeline/animationStore';
import { stackAtTime } from '../../timeline/applyValues';
import type { AnimationProject } from '../../timeline/types';
import type { EffectPreset } from './model';
import { insertSmartPreset } from './smartInsert';

export const NEEDS_PROJECT = 'Open a project to preview on canvas.';
export const PROJECT_CHANGED = 'The project changed. Refresh the preview.';

export async function renderPresetOnCanvas(preset: EffectPreset): Promise<ImageData> {
  const image = useImageStore.getState();
  const doc = useProjectStore.getState();
  if (!image.originalImageData) throw new Error(NEEDS_PROJECT);
  const source = image.originalImageData;
  const document = doc.currentProject;
  const anim = useAnimationStore.getState();
  const at = new Date().toISOString();
  const base: AnimationProject = structuredClone(anim.project) ?? {
    id: 'library-preview',
    name: 'Library preview',
    duration: 3,
    frameRate: 30,
    frameStep: 1,
    tracks: [],
    presetInstances: [],
    createdAt: at,
    updatedAt: at,
  };
  const time = anim.project ? anim.timeline.currentTime : 0;
  const inserted = insertSmartPreset(preset, { project: base, anchor: time, mint: () => `preview-${crypto.randomUUID()}` });
  const tracks = [...base.tracks, ...inserted.tracks];
  const regions = [...base.presetInstances, ...inserted.regions];
  const step = Math.max(1, base.frameStep || 1);
  const fps = base.frameRate > 0 ? base.frameRate : 30;
  const frameTime = Math.floor((time * fps) / step) * (step / fps);
  const items = stackAtTime([...structuredClone(useLayerStackStore.getState().items), ...inserted.items], tracks, frameTime, regions);
  const changed = () => useImageStore.getState().originalImageData !== source || useProjectStore.getState().currentProject !== document;
  if (changed()) throw new Error(PROJECT_CHANGED);
  const serialized = prepareStack(items, { view: { mode: 'off', anchorEffectId: null }, selectedId: null }).serialized;
  const answer = await invoke<ArrayBuffer>('render_animation_preview_frame', {
    project: { ...base, tracks: [], presetInstances: [] },
    frameNumber: Math.floor(time * fps),
    items: serialized,
    previewScale: Math.min(1, 768 / Math.max(source.width, source.height)),
  });
  if (changed()) throw new Error(PROJECT_CHANGED);
  const frame = decodePlainFrame(answer);
  return toImageData(frame.pixels, frame.width, frame.height, frame.colorSpace);
}
