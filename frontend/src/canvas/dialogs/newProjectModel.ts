// The new-project dialog's state and its create sequence.
import { invoke } from '../../bridge';
import { LOCATING_BEFORE_CREATE, refuseWhileLocating, replacingDocument } from '../../documents/projectActions';
import { withoutHistory } from '../../history/historyStore';
import { createLogger } from '../../shell/logger';
import { useImageStore } from '../../stores/imageStore';
import { useLayerStackStore } from '../../stores/layerStackStore';
import { useProjectStore } from '../../stores/projectStore';
import { useTimelineStore } from '../../stores/timelineStore';
import { decodePlainFrame, toImageData } from '../frameHeader';
import { pendingSourceWorkSettled, withSourceTransition } from '../sourceTransition';
import {
  applyPresetKeepingLonger,
  colorBytes,
  orientationOf,
  presetForSize,
  ratioInForce,
  sideError,
  SIZE_PRESETS,
  typeHeight,
  typeWidth,
  type Orientation,
  type Size,
} from './sizeMath';

const log = createLogger('quorvane::ui::new-project');

export const NAME_LIMIT = 120;

export interface NewProjectState {
  name: string;
  width: number;
  height: number;
  aspect: string;
  orientation: Orientation;
  colorSpace: 'display-p3' | 'srgb';
  background: 'transparent' | 'solid';
  fill: string;
  /** "Custom" stays chosen until a preset is picked. */
  customChosen: boolean;
}

export function initialNewProject(): NewProjectState {
  return {
    name: 'Untitled',
    width: 1920,
    height: 1080,
    aspect: 'freeform',
    orientation: 'landscape',
    colorSpace: 'display-p3',
    background: 'transparent',
    fill: '#000000',
    customChosen: false,
  };
}

const ratioOf = (s: NewProjectState) => ratioInForce({ preset: s.aspect, orientation: s.orientation });

export const newProject = {
  setName: (s: NewProjectState, name: string): NewProjectState => ({ ...s, name: name.slice(0, NAME_LIMIT) }),
  typeWidth: (s: NewProjectState, w: number): NewProjectState => ({ ...s, ...typeWidth(s, w, ratioOf(s)) }),
  typeHeight: (s: NewProjectState, h: number): NewProjectState => ({ ...s, ...typeHeight(s, h, ratioOf(s)) }),
  /** A size from the preset selector (a preset or the clipboard image's size). */
  setPresetSize: (s: NewProjectState, size: Size): NewProjectState => ({
    ...s,
    ...size,
    aspect: 'freeform',
    orientation: orientationOf(size),
    customChosen: false,
  }),
  chooseCustom: (s: NewProjectState): NewProjectState => ({ ...s, customChosen: true }),
  chooseAspect: (s: NewProjectState, aspect: string): NewProjectState => {
    const next = { ...s, aspect };
    return { ...next, ...applyPresetKeepingLonger(s, ratioOf(next)) };
  },
  setOrientation: (s: NewProjectState, orientation: Orientation): NewProjectState =>
    orientation === s.orientation ? s : { ...s, orientation, width: s.height, height: s.width },
  swap: (s: NewProjectState): NewProjectState => ({
    ...s,
    width: s.height,
    height: s.width,
    orientation: s.orientation === 'landscape' ? 'portrait' : 'landscape',
  }),
};

export function shownSizePreset(s: NewProjectState): string {
  return s.customChosen ? 'custom' : (presetForSize(s) ?? 'custom');
}

export function presetSize(value: string): Size | null {
  const p = SIZE_PRESETS.find((x) => x.value === value);
  return p ? { width: p.width, height: p.height } : null;
}

export function validateNewProject(s: NewProjectState): string | null {
  if (s.name.trim() === '') return 'Project name is required';
  return sideError(s);
}

/** The most pixels a blank canvas may have; the native side refuses more. */
export const BLANK_CANVAS_MAX_PIXELS = 67108864;

/** The native side's refusal of a blank canvas that is too large, or null when it fits. */
export function blankCanvasAreaError(s: Size): string | null {
  return s.width * s.height > BLANK_CANVAS_MAX_PIXELS
    ? `Blank canvas dimensions exceed maximum area of ${BLANK_CANVAS_MAX_PIXELS} pixels`
    : null;
}

/** Makes the blank source and the project record; the history records nothing of it. */
export async function createBlankProject(s: NewProjectState): Promise<void> {
  // Refused before anything is cleared, so the open project stays as it was.
  const tooLarge = blankCanvasAreaError(s);
  if (tooLarge) throw new Error(tooLarge);
  const fill = s.background === 'solid' ? colorBytes(s.fill) : null;
  await replacingDocument(() =>
    withSourceTransition(() =>
      withoutHistory(async () => {
        // An undo still reading the earlier document's picture answers before this one is made.
        await pendingSourceWorkSettled();
        // While a missing source is being located the open document stays as it is.
        refuseWhileLocating(LOCATING_BEFORE_CREATE);
        await invoke('clear_image_state');
        await invoke('clear_effect_cache');
        useImageStore.getState().clearImage();
        // Every layer goes, and its animation with it: no track, region or collapsed group is
        // left without its layer, to show on the timeline or be saved with the new project.
        // The timing of the timeline stays.
        const timeline = useTimelineStore.getState();
        if (timeline.project) {
          const { timelineCollapsedGroups: _groups, ...timing } = timeline.project;
          useTimelineStore.setState({ project: { ...timing, tracks: [], presetInstances: [] } });
        }
        timeline.clearSelection();
        useLayerStackStore.getState().setItems([]);
        useLayerStackStore.getState().select([]);
        if (useTimelineStore.getState().isAnimationMode) useTimelineStore.getState().setPreviewMode('still');
        const answer = await invoke<ArrayBuffer>('create_blank_project', {
          width: s.width,
          height: s.height,
          colorSpace: s.colorSpace,
          fillColor: fill,
        });
        const frame = decodePlainFrame(answer);
        useImageStore.getState().setOriginalImage(toImageData(frame.pixels, frame.width, frame.height, frame.colorSpace, false), null);
        useImageStore.getState().setCanvasBackground(fill);
        await useProjectStore.getState().createProject(s.name.trim());
      }),
    ),
  );
}

export function logCreateFailure(error: unknown): void {
  log.error('failed to create empty project', { error: String(error) });
}
