// Starting and ending guided tours, and putting the editor into what a step needs.
import { useSectionTourStore } from '../../components/inputs/Sections';
import { openExampleById } from '../../documents/openMedia';
import { stackOrder, setSelection, toggleGroupCollapsed } from '../../layers/actions';
import { maskKey } from '../../layers/model';
import { errorText } from '../../shell/commandErrors';
import { reportWarning } from '../../shell/notify';
import { useDialogStore } from '../../stores/dialogStore';
import { useImageStore } from '../../stores/imageStore';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { useProjectStore } from '../../stores/projectStore';
import { useTimelineStore } from '../../stores/timelineStore';
import { subEffectKeyOfLayer } from '../../effects/catalogue';
import { exampleForTour, isTourId, type Placement, type TourId, type TourView } from './tours';

/** What tours use of the rest of the editor; tests replace the example opener. */
export const tourHooks = {
  // The tour's example is opened by the editor, not by the user.
  openExample: (id: string): Promise<boolean> => openExampleById(id, { initiatedBy: 'automatic' }),
  nextFrame: (): Promise<void> =>
    new Promise((resolve) => {
      if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => resolve());
      else setTimeout(resolve, 16);
    }),
};

export async function frames(n = 2): Promise<void> {
  for (let i = 0; i < n; i++) await tourHooks.nextFrame();
}

const LIVE_TOURS: readonly TourId[] = ['live-performance', 'audio-reactive-cymatic-sand'];
const ANIMATION_TOURS: readonly TourId[] = ['overview', 'animation', 'keyframes', 'layers', 'masking'];

function hasOpenProject(): boolean {
  return useProjectStore.getState().currentProject !== null || useImageStore.getState().originalImageData !== null;
}

function firstLayer(items: StackItem[]): StackItem | undefined {
  return stackOrder() === 'top-to-bottom' ? items[0] : items.at(-1);
}

let starting = 0;
// The example a tour start is opening: a start asked for meanwhile (a second click on the
// button, or another tour) waits for it instead of opening a second one, which the editor
// would refuse while the first is loading.
let openingExample: Promise<boolean> | null = null;

async function openTourExample(id: TourId): Promise<void> {
  if (!openingExample) {
    const example = exampleForTour(id);
    openingExample = tourHooks
      .openExample(example)
      .then((opened) => {
        if (!opened) throw new Error(`The "${example}" example did not open`);
        return opened;
      })
      .finally(() => {
        openingExample = null;
      });
  }
  await openingExample;
}

/** Opens an example when nothing is open, puts the editor in the tour's mode and starts it. */
export async function startTour(id: string = 'overview'): Promise<void> {
  const serial = ++starting;
  try {
    if (!isTourId(id)) throw new Error(`Unknown tour: ${id}`);
    if (!hasOpenProject() || openingExample) await openTourExample(id);
    if (serial !== starting) return;
    const timeline = useTimelineStore.getState();
    if (timeline.isCachedPlaybackActive) timeline.stop();
    if (LIVE_TOURS.includes(id)) {
      if (timeline.previewMode !== 'realtime') timeline.setPreviewMode('realtime');
    } else if (ANIMATION_TOURS.includes(id) && !useTimelineStore.getState().isAnimationMode) {
      useTimelineStore.getState().setPreviewMode('animation');
    }
    const layers = useLayerStackStore.getState();
    if (id !== 'canvas' && layers.selectedEffectIds.length === 0) {
      const first = firstLayer(layers.items);
      if (first) setSelection([first.id], first.id);
    }
    await frames(2);
    if (serial !== starting) return;
    useDialogStore.getState().setTourStepTargetId(null);
    useDialogStore.getState().setActiveTour(id);
    useSectionTourStore.setState({ activeTourId: id });
  } catch (err) {
    // A later start waiting on the same example reports its failure once.
    if (serial === starting) reportWarning('Could not start tour', errorText(err), { target: 'quorvane::ui::tour' });
  }
}

export function endTour(): void {
  starting++;
  useDialogStore.getState().setActiveTour(null);
  useDialogStore.getState().setTourStepTargetId(null);
  useSectionTourStore.setState({ activeTourId: null });
}

// ---- views ----

interface Found {
  item: StackItem;
  ancestors: StackItem[];
}

function walk(items: StackItem[], match: (item: StackItem) => boolean, ancestors: StackItem[] = []): Found | null {
  for (const item of items) {
    if (match(item)) return { item, ancestors };
    const inner =
      walk(item.children ?? [], match, [...ancestors, item]) ??
      walk(((item.mask as { children?: StackItem[] } | undefined)?.children ?? []) as StackItem[], match, [...ancestors, item]);
    if (inner) return inner;
  }
  return null;
}

function matcher(view: Extract<TourView, { kind: 'layer' | 'group' | 'mask' }>): ((item: StackItem) => boolean) | null {
  if (view.kind === 'group') return (item) => item.kind === 'group';
  if (view.kind === 'mask') return (item) => item.mask != null;
  if (view.name !== undefined) return (item) => item.name === view.name;
  if (view.effectType !== undefined) {
    return (item) =>
      item.type === view.effectType &&
      (view.subEffectType === undefined || subEffectKeyOfLayer(item as Parameters<typeof subEffectKeyOfLayer>[0]) === view.subEffectType);
  }
  return null;
}

function selectInTree(view: Extract<TourView, { kind: 'layer' | 'group' | 'mask' }>): boolean {
  const match = matcher(view);
  if (!match) return true; // a plain layer view: whatever is selected will do
  const found = walk(useLayerStackStore.getState().items, match);
  if (!found) return false;
  for (const a of found.ancestors) if (a.kind === 'group' && a.collapsed === true) toggleGroupCollapsed(a.id);
  const hosts = new Set(found.ancestors.map((a) => a.id));
  if (view.kind === 'mask') hosts.add(found.item.id);
  const collapsedMasks = useLayerStackStore.getState().maskCollapsedItemIds;
  if (collapsedMasks.some((h) => hosts.has(h))) useLayerStackStore.setState({ maskCollapsedItemIds: collapsedMasks.filter((h) => !hosts.has(h)) });
  const id = view.kind === 'mask' ? maskKey(found.item.id) : found.item.id;
  setSelection([id], id);
  return true;
}

function selectKeyframe(): boolean {
  const s = useTimelineStore.getState();
  const tracks = s.project?.tracks ?? [];
  const plain = (trackId: string, keyframeId: string) =>
    tracks.find((t) => t.id === trackId)?.keyframes.find((k) => k.id === keyframeId && !k.presetInstanceId) !== undefined;
  const selected = s.selectedTimelineKeyframe;
  if (selected && plain(selected.trackId, selected.keyframeId)) return true;
  for (const t of tracks) {
    const k = t.keyframes.find((kf) => !kf.presetInstanceId);
    if (k) {
      s.selectKeyframes([{ trackId: t.id, keyframeId: k.id }]);
      return true;
    }
  }
  return false;
}

function selectAudioDriver(): boolean {
  const s = useTimelineStore.getState();
  const regions = s.project?.presetInstances ?? [];
  const selected = regions.find((r) => r.id === s.selectedTimelinePresetInstance);
  if (selected?.presetType.startsWith('audio-')) return true;
  const first = regions.find((r) => r.presetType.startsWith('audio-'));
  if (!first) return false;
  s.selectRegions([first.id]);
  return true;
}

/** Puts the editor into the step's view; false when that cannot be done. */
export function applyView(view: TourView | undefined): boolean {
  if (!view) return true;
  switch (view.kind) {
    case 'audio':
      useDialogStore.getState().openInspector('audioPanelOpen');
      return true;
    case 'output':
      useDialogStore.getState().openInspector('canvasOutputPanelOpen');
      return true;
    case 'keyframe':
      return selectKeyframe();
    case 'audio-driver':
      return selectAudioDriver();
    default:
      return selectInTree(view);
  }
}

/** The step's anchor when it is on screen: present, and neither it nor an ancestor hidden. */
export function findAnchor(targetId: string): HTMLElement | null {
  const all = [...document.querySelectorAll<HTMLElement>(`[data-tour-id="${CSS.escape(targetId)}"]`)].filter(shown);
  // Of several (a row per layer), the one of the selected row.
  return all.find((el) => el.closest('[aria-selected="true"]') !== null) ?? all[0] ?? null;
}

function shown(el: HTMLElement): boolean {
  for (let node: HTMLElement | null = el; node; node = node.parentElement) {
    if (node.hidden) return false;
    const style = getComputedStyle(node);
    if (style.display === 'none' || style.visibility === 'hidden') return false;
  }
  return true;
}

/** Waits until a step's anchor has settled: two frames, and in a popover or dropdown until
 * its animations end, plus two more. */
export async function settle(targetId: string): Promise<void> {
  await frames(2);
  const el = document.querySelector<HTMLElement>(`[data-tour-id="${CSS.escape(targetId)}"]`);
  const floating = el?.closest<HTMLElement>('.ant-popover, .ant-dropdown, .ant-select-dropdown');
  if (floating && typeof floating.getAnimations === 'function') {
    await Promise.all(floating.getAnimations({ subtree: true }).map((a) => a.finished.catch(() => undefined)));
    await frames(2);
  }
}

// The popover's room: at most its full width, and a step's text with a few shortcut lines,
// plus the gap around the target and the popover's offset.
export const TOUR_POPOVER_ROOM = { width: 520 + 14, height: 200 + 14 };

const OPPOSITE: Record<Placement, Placement> = { top: 'bottom', bottom: 'top', left: 'right', right: 'left' };

/** The step's placement when the popover fits on that side of the target in the window, else
 * the first side where it does (the opposite one, then the two others), else the step's own:
 * a target taller or wider than the window leaves no room above and below it, or beside it. */
export function placementWithRoom(
  target: { left: number; top: number; right: number; bottom: number },
  preferred: Placement,
  view: { width: number; height: number },
  room = TOUR_POPOVER_ROOM,
): Placement {
  const fits = (p: Placement) => {
    if (p === 'top') return target.top >= room.height;
    if (p === 'bottom') return view.height - target.bottom >= room.height;
    if (p === 'left') return target.left >= room.width;
    return view.width - target.right >= room.width;
  };
  const across: Placement[] = preferred === 'top' || preferred === 'bottom' ? ['left', 'right'] : ['top', 'bottom'];
  return [preferred, OPPOSITE[preferred], ...across].find(fits) ?? preferred;
}
