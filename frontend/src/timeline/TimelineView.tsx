// The timeline under the canvas: transport and project timing, the ruler with the playhead,
// one row per animated parameter grouped by layer and preset bundle, keyframes as marks and
// preset regions as bars.
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type PointerEvent as ReactPointerEvent } from 'react';
import { TypedNumberInput } from '../components/inputs/TypedNumberInput';
import { getEffectDefinition } from '../effects/definitions';
import { allItems, locate, maskOf } from '../layers/model';
import { displayName, type StackOrder } from '../layers/rows';
import { findItem, itemsById, useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { isEditableTarget } from '../shell/commands';
import { createLogger } from '../shell/logger';
import { giveFocusBack, usePopupEscape } from '../shell/popupKeys';
import { useSettingsStore } from '../stores/settingsStore';
import { unchangedDragMark } from '../history/gestureHistory';
import { useHistoryStore } from '../history/historyStore';
import { sameValue } from '../components/effects/paths';
import { regionDragKey, useAnimationStore } from './animationStore';
import { dragStarted, limitOffset, snapRegion, snapTime, timeToX, viewOf, xToTime, type View } from './geometry';
import { MenuList } from './ParameterMenu';
import { keyframeInputEntries, regionInputEntries } from '../control-input/regionMenu';
import { newDriverFields } from '../audio/drivers/driverPresets';
import { pasteCopiedKeyframe } from './layerAnimation';
import { editLinkedVideoClip, linkedClipLayer, linkedClipStepKey } from './linkedClip';
import { guarded, pasteFailed } from './parameterActions';
import { MIN_SPAN, PRESETS, clampSpan, defaultParameters, presetDefinition, regionLabel } from './presets';
import { formatTime, frameAt, parseFrameText, parseTimeText } from './sampling';
import type { AnimationProject, AnimationTrack, Keyframe, KeyframeRef, PresetInstance } from './types';
import { isExternalInputType, mintId } from './types';
import { keyframeFinder } from './keyframeLookup';
import './timeline.css';

const log = createLogger('quorvane::ui::timeline');
const SEEK_INTERVAL_MS = 16;
const store = () => useAnimationStore.getState();

// ---- Keyboard transport ---------------------------------------------------------------------

/** Handles the transport keys; answers whether the key was used. */
export function handleTransportKey(e: Pick<KeyboardEvent, 'key' | 'code' | 'altKey' | 'ctrlKey' | 'metaKey' | 'target' | 'repeat'>): boolean {
  const s = store();
  if (!s.isAnimationMode || !s.project || e.altKey) return false;
  const target = e.target as Element | null;
  // A parameter's number field counts as a number input while it is only focused (read-only
  // until Enter starts typing), as it does once typed into.
  if (isEditableTarget(e.target) || target?.closest?.('[role="slider"], input[type="range" i], input.qv-number-field, select, [role="combobox"], [role="listbox"], [data-own-playback]')) return false;
  const mod = e.ctrlKey || e.metaKey;
  if (e.code === 'Space' || e.key === ' ') {
    if (mod) return false;
    // A held Space repeats its key-down: only the press toggles, the repeats are used up so
    // that holding the key neither flickers playback nor leaves it in a chance state.
    if (!e.repeat) s.togglePlayPause();
    return true;
  }
  if (e.key === 'ArrowLeft') {
    if (mod) s.setCurrentTime(0);
    else s.previousFrame();
    return true;
  }
  if (e.key === 'ArrowRight') {
    if (mod) s.setCurrentTime(s.project.duration);
    else s.nextFrame();
    return true;
  }
  return false;
}

/** The window key-down listener of the transport keys. */
export function handleTransportKeyDown(e: KeyboardEvent): void {
  // A control that already used the key (a gradient stop nudged by an arrow) keeps it.
  if (e.defaultPrevented) return;
  if (handleTransportKey(e)) e.preventDefault();
}

function useTransportKeys(): void {
  useEffect(() => {
    window.addEventListener('keydown', handleTransportKeyDown);
    return () => window.removeEventListener('keydown', handleTransportKeyDown);
  }, []);
}

// ---- Readouts and timing controls -----------------------------------------------------------

function EditableReadout(props: { label: string; editLabel: string; text: string; parse: (text: string) => number | null; commit: (v: number) => void }) {
  const [editing, setEditing] = useState<string | null>(null);
  const readout = useRef<HTMLButtonElement>(null);
  // The field that Escape or Enter removes had the focus: it goes back to the readout, not to
  // the page.
  const refocus = useRef(false);
  useLayoutEffect(() => {
    if (editing !== null || !refocus.current) return;
    refocus.current = false;
    giveFocusBack(readout.current, null);
  }, [editing]);
  if (editing !== null) {
    return (
      <input
        className="qv-tl-edit"
        aria-label={props.editLabel}
        autoFocus
        value={editing}
        onChange={(e) => setEditing(e.target.value)}
        onBlur={() => setEditing(null)}
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            refocus.current = true;
            setEditing(null);
          }
          if (e.key !== 'Enter') return;
          const v = props.parse(editing);
          if (v === null) {
            e.currentTarget.setAttribute('aria-invalid', 'true');
            return;
          }
          // The Enter is used up here: the readout that takes the focus back must not take it
          // as a press of its own and open the edit again.
          e.preventDefault();
          props.commit(v);
          refocus.current = true;
          setEditing(null);
        }}
      />
    );
  }
  return (
    <button ref={readout} type="button" className="qv-tl-readout" aria-label={props.label} title={props.editLabel} onClick={() => setEditing(props.text)}>
      {props.text}
    </button>
  );
}

/**
 * The key-down of a toggle button: a held Enter or Space repeats its key-down, and each repeat
 * would click the button again, so that holding the key flickers the toggle and leaves it in a
 * chance state. Only the press clicks.
 */
const pressOnce = (e: ReactKeyboardEvent) => {
  if (e.repeat && (e.key === 'Enter' || e.key === ' ')) e.preventDefault();
};

const RATES = [24, 25, 30, 48, 50, 60, 120];
const STEPS = ['Ones', 'Twos', 'Threes', 'Fours'];

// The playhead's time and frame readouts: the only part of the transport that follows the
// playhead, so playing redraws them alone.
function PlayheadReadouts({ frameRate }: { frameRate: number }) {
  const currentTime = useAnimationStore((s) => s.timeline.currentTime);
  const s = store();
  return (
    <>
      <EditableReadout
        label="Playhead time"
        editLabel="Edit playhead time"
        text={formatTime(currentTime)}
        parse={parseTimeText}
        commit={(v) => s.setCurrentTime(v)}
      />
      <EditableReadout
        label="Playhead frame"
        editLabel="Edit playhead frame"
        text={`f${frameAt(currentTime, frameRate)}`}
        parse={parseFrameText}
        commit={(f) => s.setCurrentTime(f / frameRate)}
      />
    </>
  );
}

function Transport({ project }: { project: AnimationProject }) {
  const isPlaying = useAnimationStore((s) => s.timeline.isPlaying);
  const loop = useAnimationStore((s) => s.timeline.loop);
  const frameCache = useSettingsStore((st) => st.previewFrameCacheEnabled);
  const s = store();
  const minutes = Math.floor(project.duration / 60);
  const seconds = +(project.duration - minutes * 60).toFixed(3);
  const setDuration = (m: number, sec: number) => {
    const d = m * 60 + sec;
    if (Number.isFinite(d) && d > 0) s.setProjectDuration(d);
  };
  return (
    <div className="qv-tl-transport" role="toolbar" aria-label="Transport">
      <button type="button" aria-label="Jump to start" data-tour-id="playback-start" title="Jump to start" onClick={() => s.setCurrentTime(0)}>|◀◀</button>
      <button type="button" aria-label="Previous frame" data-tour-id="playback-previous" title="Previous frame" onClick={() => s.previousFrame()}>◀︎|</button>
      <button type="button" aria-label="Play / pause" data-tour-id="playback-toggle" title="Play / pause" aria-pressed={isPlaying} onClick={() => s.togglePlayPause()} onKeyDown={pressOnce}>
        {isPlaying ? '❚❚' : '▶'}
      </button>
      <button type="button" aria-label="Next frame" title="Next frame" onClick={() => s.nextFrame()}>|▶︎</button>
      <button type="button" aria-label="Loop" data-tour-id="timeline-loop" title="Loop" aria-pressed={loop} onClick={() => s.setLoop(!loop)} onKeyDown={pressOnce}>⟲</button>
      <button
        type="button"
        aria-label="Preview frame cache"
        data-tour-id="preview-frame-cache"
        title="Preview frame cache: render the frames once, then play them from memory"
        aria-pressed={frameCache}
        onKeyDown={pressOnce}
        onClick={() => useSettingsStore.getState().set({ previewFrameCacheEnabled: !frameCache })}
      >
        ▤
      </button>
      <PlayheadReadouts frameRate={project.frameRate} />
      <span className="qv-tl-spacer" />
      <label className="qv-tl-field" data-tour-id="duration-value">
        {/* A part of the duration is taken once typed in full; a negative one is no duration. */}
        <TypedNumberInput label="Animation duration minutes" min={0} value={minutes} onCommit={(m) => m >= 0 && setDuration(m, seconds)} />m
      </label>
      <label className="qv-tl-field">
        <TypedNumberInput label="Animation duration seconds" min={0} step={0.1} value={seconds} onCommit={(sec) => sec >= 0 && setDuration(minutes, sec)} />s
      </label>
      <select aria-label="Frame rate" data-tour-id="frame-rate-value" value={project.frameRate} onChange={(e) => s.setProjectFrameRate(Number(e.target.value))}>
        {(RATES.includes(project.frameRate) ? RATES : [...RATES, project.frameRate]).map((r) => (
          <option key={r} value={r}>{`${r}fps`}</option>
        ))}
      </select>
      <select aria-label="Frame step" data-tour-id="frame-step" value={project.frameStep} onChange={(e) => s.setProjectFrameStep(Number(e.target.value))}>
        {STEPS.map((label, i) => (
          <option key={label} value={i + 1}>{label}</option>
        ))}
      </select>
      <label className="qv-tl-field" data-tour-id="drop-last-frame">
        <input type="checkbox" checked={Boolean(project.dropLastFrame)} onChange={(e) => s.setProjectDropLastFrame(e.target.checked)} />
        Drop last frame
      </label>
    </div>
  );
}

// ---- Ruler ------------------------------------------------------------------------------------

/** A frame number, with k, m, b, t or q where that says the same number in fewer characters. */
export function abbreviate(n: number): string {
  const units: [number, string][] = [[1e15, 'q'], [1e12, 't'], [1e9, 'b'], [1e6, 'm'], [1e3, 'k']];
  for (const [v, u] of units) if (n >= v) {
    // The digits of n with the unit's point put in, trailing zeros dropped: never rounded, so a
    // label names its own frame (1045 is no "1k").
    const digits = String(n);
    const point = digits.length - Math.log10(v);
    const fraction = digits.slice(point).replace(/0+$/, '');
    const s = `${digits.slice(0, point)}${fraction ? `.${fraction}` : ''}${u}`;
    return s.length < digits.length ? s : digits;
  }
  return String(n);
}

// The ruler's frame ticks; they change with the project and the view, not with the playhead.
const RulerTicks = memo(function RulerTicks({ project, view }: { project: AnimationProject; view: View }) {
  const keyFrames = new Set(project.tracks.flatMap((t) => t.keyframes.map((k) => frameAt(k.timestamp, project.frameRate))));
  const ticks: { x: number; major: boolean; frame: number; keyed: boolean }[] = [];
  const first = Math.floor(view.start * project.frameRate);
  const last = Math.ceil((view.start + view.visible) * project.frameRate);
  const perFrame = (view.width - 32) / Math.max(1, last - first);
  // A major tick about every 60 px: on a multiple of 5 frames, or on every frame once a frame is that wide.
  const framesPerMajor = 60 / Math.max(perFrame, 0.0001);
  const majorEvery = framesPerMajor <= 1 ? 1 : Math.ceil(framesPerMajor / 5) * 5;
  let lastPx = -1;
  for (let f = first; f <= last && ticks.length < 4000; f += 1) {
    const x = Math.round(timeToX(f / project.frameRate, view));
    if (x === lastPx) {
      // Frames sharing a pixel share its tick, which shows a keyframe on any of them, and is
      // the major tick, with its label, of a major frame among them.
      const tick = ticks[ticks.length - 1];
      if (keyFrames.has(f)) tick.keyed = true;
      if (f % majorEvery === 0 && !tick.major) {
        tick.major = true;
        tick.frame = f;
      }
      continue;
    }
    lastPx = x;
    ticks.push({ x, major: f % majorEvery === 0, frame: f, keyed: keyFrames.has(f) });
  }
  return ticks.map((t) => (
    <span
      key={t.frame}
      className={`qv-tl-tick${t.major ? ' qv-major' : ''}${t.keyed ? ' qv-keyed' : ''}`}
      style={{ left: t.x, height: t.major ? 13 : 7 }}
    >
      {t.major && view.width > 200 ? <span className="qv-tl-tick-label">{abbreviate(t.frame)}</span> : null}
    </span>
  ));
});

function Ruler({ project, view }: { project: AnimationProject; view: View }) {
  const lastSeek = useRef(0);
  const pending = useRef<number | null>(null);
  const seekAt = (clientX: number, el: HTMLElement) => {
    const t = xToTime(clientX - el.getBoundingClientRect().left, view, project.duration);
    const now = performance.now();
    if (now - lastSeek.current >= SEEK_INTERVAL_MS) {
      // A seek still waiting from an earlier position would land after this one.
      if (pending.current !== null) clearTimeout(pending.current);
      pending.current = null;
      lastSeek.current = now;
      store().setCurrentTime(t);
    } else {
      // The last position of a fast drag still lands.
      if (pending.current !== null) clearTimeout(pending.current);
      pending.current = window.setTimeout(() => {
        pending.current = null;
        lastSeek.current = performance.now();
        store().setCurrentTime(t);
      }, SEEK_INTERVAL_MS);
    }
  };
  return (
    <div
      className="qv-tl-ruler"
      role="slider"
      aria-label="Timeline ruler"
      aria-valuemin={0}
      aria-valuemax={project.duration}
      aria-valuenow={useAnimationStore((s) => s.timeline.currentTime)}
      onPointerDown={(e) => {
        // Only the main button scrubs; a right or middle press leaves the playhead.
        if (e.button !== 0) return;
        const el = e.currentTarget;
        el.setPointerCapture?.(e.pointerId);
        lastSeek.current = 0;
        seekAt(e.clientX, el);
      }}
      onPointerMove={(e) => {
        if (e.buttons & 1) seekAt(e.clientX, e.currentTarget);
      }}
    >
      <RulerTicks project={project} view={view} />
    </div>
  );
}

// The playhead line over the lanes, the one part of them that follows the playhead.
function Playhead({ view }: { view: View }) {
  const currentTime = useAnimationStore((s) => s.timeline.currentTime);
  // Moved by a transform, so a played frame changes no layout.
  return <div className="qv-tl-playhead" style={{ transform: `translateX(${timeToX(currentTime, view)}px)` }} aria-hidden="true" />;
}

// ---- Rows ------------------------------------------------------------------------------------

interface Row {
  kind: 'folder' | 'effect' | 'bundle' | 'track';
  key: string;
  label: string;
  track?: AnimationTrack;
  group?: string;
  collapsed?: boolean;
  bundleId?: string;
  /** A track row's owner as the rows name it. */
  target?: string;
}

function targetName(id: string): string {
  const item = findItem(useLayerStackStore.getState().items, id);
  return item ? displayName(item) : id;
}

/** Each item's place in the stack as the layer list shows it (each level from its last item to
 * its first for "bottom-to-top"), collapsed groups and masks included. */
function stackPositions(items: StackItem[], order: StackOrder): Map<string, number> {
  const positions = new Map<string, number>();
  const level = (list: StackItem[]) => {
    for (const item of order === 'bottom-to-top' ? [...list].reverse() : list) {
      positions.set(item.id, positions.size);
      level(item.children ?? []);
      level(maskOf(item)?.children ?? []);
    }
  };
  level(items);
  return positions;
}

/**
 * The ids of the items around an animated owner, outermost first. A 3D scene node lies in its
 * scene, not in the stack: around it are the items around its scene and the scene itself, so
 * that the folders that hold the scene hold the node's rows too.
 */
function ancestorsOf(items: StackItem[], id: string): string[] {
  const found = locate(items, id);
  if (found) return found.ancestors;
  const scene = allItems(items).find((item) => item.kind === 'scene3d' && item.children?.some((n) => n.id === id));
  return scene ? [...(locate(items, scene.id)?.ancestors ?? []), scene.id] : [];
}

/**
 * The stack looked up by id in one walk: each item as findItem finds it, the items around it as
 * ancestorsOf gives them, so that the rows of many animated layers take one walk of the stack, not
 * one each.
 */
function stackIndex(items: StackItem[]): { item: (id: string) => StackItem | null; ancestors: (id: string) => string[] } {
  const found = itemsById(items);
  const around = new Map<string, string[]>();
  const sceneOf = new Map<string, string>();
  const walk = (list: StackItem[], ancestors: string[]) => {
    for (const item of list) {
      if (!around.has(item.id)) around.set(item.id, ancestors);
      if (item.kind === 'scene3d') for (const n of item.children ?? []) if (!sceneOf.has(n.id)) sceneOf.set(n.id, item.id);
      const below = [...ancestors, item.id];
      if (item.kind === 'group' && item.children) walk(item.children, below);
      const mask = maskOf(item);
      if (mask) walk(mask.children, below);
    }
  };
  walk(items, []);
  return {
    item: (id) => (id ? (found.get(id) ?? null) : null),
    ancestors: (id) => {
      const at = around.get(id);
      if (at) return at;
      const scene = sceneOf.get(id);
      return scene !== undefined ? [...(around.get(scene) ?? []), scene] : [];
    },
  };
}

function rowsOf(project: AnimationProject): Row[] {
  const collapsed = new Set(project.timelineCollapsedGroups ?? []);
  const byOwner = new Map<string, AnimationTrack[]>();
  for (const t of project.tracks) {
    const list = byOwner.get(t.effectId);
    if (list) list.push(t);
    else byOwner.set(t.effectId, [t]);
  }
  // Each owner's regions of a preset group, in the project's order.
  const ownerOf = new Map<string, string>();
  for (const t of project.tracks) if (!ownerOf.has(t.id)) ownerOf.set(t.id, t.effectId);
  const bundledOf = new Map<string, PresetInstance[]>();
  for (const r of project.presetInstances) {
    const owner = r.bundleId ? ownerOf.get(r.trackId) : undefined;
    if (owner === undefined) continue;
    const list = bundledOf.get(owner);
    if (list) list.push(r);
    else bundledOf.set(owner, [r]);
  }
  const rows: Row[] = [];
  const items = useLayerStackStore.getState().items;
  const index = stackIndex(items);
  const nameOf = (id: string) => {
    const item = index.item(id);
    return item ? displayName(item) : id;
  };
  const shownFolders = new Set<string>();
  // The animated layers in the direction of the layer list; owners outside the stack follow.
  const order = useSettingsStore.getState().layerStackOrder === 'top-to-bottom' ? 'top-to-bottom' : 'bottom-to-top';
  const positions = stackPositions(items, order);
  const place = (owner: string) => positions.get(owner) ?? Number.MAX_SAFE_INTEGER;
  const owners = [...byOwner].sort(([a], [b]) => place(a) - place(b));
  for (const [owner, tracks] of owners) {
    // A folder header for each group layer around the animated layer.
    const folders = index.ancestors(owner).filter((id) => index.item(id)?.kind === 'group');
    for (const id of folders) {
      if (!shownFolders.has(id)) {
        shownFolders.add(id);
        rows.push({ kind: 'folder', key: `folder:${id}`, label: nameOf(id), group: `folder:${id}`, collapsed: collapsed.has(`folder:${id}`) });
      }
      // Nothing inside a collapsed folder is shown, its inner folders neither.
      if (collapsed.has(`folder:${id}`)) break;
    }
    if (folders.some((id) => collapsed.has(`folder:${id}`))) continue;
    const item = index.item(owner);
    const target = nameOf(owner);
    const group = `effect:${owner}`;
    const label = `${target} - ${getEffectDefinition(item?.type)?.label ?? 'Animated parameters'} (${tracks.length})`;
    rows.push({ kind: 'effect', key: group, label, group, collapsed: collapsed.has(group) });
    if (collapsed.has(group)) continue;
    const bundled = new Map<string, PresetInstance[]>();
    for (const r of bundledOf.get(owner) ?? []) {
      const list = bundled.get(r.bundleId!);
      if (list) list.push(r);
      else bundled.set(r.bundleId!, [r]);
    }
    const inBundle = new Set<string>();
    for (const [bundleId, regions] of bundled) {
      const c = regions[0].timelineGroupCollapsed !== false;
      rows.push({ kind: 'bundle', key: `bundle:${bundleId}`, label: regions[0].timelineGroupLabel ?? regions[0].bundleLabel ?? 'Effect animation', bundleId, collapsed: c });
      for (const r of regions) inBundle.add(r.trackId);
      if (!c) for (const t of tracks.filter((t) => regions.some((r) => r.trackId === t.id))) rows.push({ kind: 'track', key: t.id, label: t.parameterPath, track: t, target });
    }
    for (const t of tracks) if (!inBundle.has(t.id)) rows.push({ kind: 'track', key: t.id, label: t.parameterPath, track: t, target });
  }
  return rows;
}

interface KeyDrag {
  refs: KeyframeRef[];
  grab: KeyframeRef;
  startX: number;
  startY: number;
  startedAt: number;
  origin: Map<string, number>;
  active: boolean;
  alt: boolean;
  /** True once an Alt-drag has made the copies it moves. */
  duplicated?: boolean;
  collapseTo: KeyframeRef | null;
  gesture: number;
  /** The project as the press found it, and what takes back the step of a drag that ended there. */
  startProject: AnimationProject;
  dropUnchanged: (key: string) => void;
}

interface RegionDrag {
  id: string;
  edge: 'move' | 'start' | 'end';
  startX: number;
  startY: number;
  startedAt: number;
  start: number;
  end: number;
  active: boolean;
  /** The video layer, as the drag found it, whose clip a linked Clip region moves or trims. */
  clip: StackItem | null;
  gesture: number;
  /** The project as the press found it, and what takes back the step of a drag that ended there. */
  startProject: AnimationProject;
  dropUnchanged: (key: string) => void;
}

type MenuEntry = { label: string; onSelect?: () => void; disabled?: boolean; title?: string; danger?: boolean; children?: MenuEntry[] };
type ContextMenu = { x: number; y: number; entries: MenuEntry[] } | null;

const refKey = (r: KeyframeRef) => `${r.trackId}\u0000${r.keyframeId}`;
// Counts the presses on keyframes and regions: the moves of one drag make one step, and the
// next drag of the same keyframes or region is a step of its own.
let dragGestures = 0;
/** The coalescing key of one drag of these keyframes: its moves make one step. */
const dragKey = (refs: KeyframeRef[], gesture: number) => `kf-drag::${gesture}::${refs.map(refKey).sort().join(',')}`;

/** What tells one drag of a linked Clip region from the next. */
const clipDragKey = (rd: RegionDrag) => `${rd.id}@${rd.startedAt}`;

/**
 * Whether a drag left the project as the press found it. Left out are what every move stamps,
 * whether or not it ends up changing anything: the time of the last change, the "edited by the
 * user" mark of the regions in `marked`, the ids of the keyframes that the regions in
 * `regenerated` write afresh; and the order of keyframes at one time.
 */
function sameAsFound(now: AnimationProject, start: AnimationProject, marked: Set<string>, regenerated: Set<string> = new Set()): boolean {
  const unstamped = (k: Keyframe) => (k.presetInstanceId && regenerated.has(k.presetInstanceId) ? { ...k, id: '' } : k);
  const byTimeThenId = (a: Keyframe, b: Keyframe) => a.timestamp - b.timestamp || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
  const comparable = (p: AnimationProject) => ({
    ...p,
    updatedAt: null,
    tracks: p.tracks.map((t) => ({ ...t, keyframes: t.keyframes.map(unstamped).sort(byTimeThenId) })),
    presetInstances: p.presetInstances.map((r) => (marked.has(r.id) ? { ...r, userModified: null } : r)),
  });
  return sameValue(comparable(now), comparable(start));
}

/**
 * The project with the Clip region of layer `layerId` under the ids of `as` (the project as a
 * drag found it), it and its track last in their lists: the region follows its clip, and each
 * move of the clip writes it afresh, with new ids and, when its track went with it, a new track.
 */
function clipRegionAs(p: AnimationProject, as: AnimationProject, layerId: string): AnimationProject | null {
  const clipOf = (q: AnimationProject) => {
    const track = q.tracks.find((t) => t.effectId === layerId && t.parameterPath === 'enabled');
    const region = track && q.presetInstances.find((r) => r.trackId === track.id && r.source === 'clip-visibility');
    return track && region ? { track, region } : null;
  };
  const found = clipOf(as);
  const now = clipOf(p);
  if (!found || !now) return null;
  const { track, region } = now;
  const keyframes = track.keyframes.map((k) => (k.presetInstanceId === region.id ? { ...k, presetInstanceId: found.region.id } : k));
  return {
    ...p,
    tracks: [...p.tracks.filter((t) => t !== track), { ...track, id: found.track.id, keyframes }],
    presetInstances: [...p.presetInstances.filter((r) => r !== region), { ...region, id: found.region.id, trackId: found.track.id }],
  };
}

/** Whether a keyframe drag left the project as the press found it, every keyframe back at its own time and value. */
function leftAsFound(now: AnimationProject, start: AnimationProject, refs: KeyframeRef[]): boolean {
  const dragged = new Set(refs.map((r) => r.keyframeId));
  const owners = new Set(start.tracks.flatMap((t) => t.keyframes.filter((k) => dragged.has(k.id) && k.presetInstanceId).map((k) => k.presetInstanceId!)));
  return sameAsFound(now, start, owners);
}

/** The keyframes as the rows show them: row by row from the top, each row's by time. */
function displayOrder(rows: Row[]): KeyframeRef[] {
  return rows.flatMap((r) => (r.track ? [...r.track.keyframes].sort((a, b) => a.timestamp - b.timestamp).map((k) => ({ trackId: r.track!.id, keyframeId: k.id })) : []));
}

function keyframeMenu(refs: KeyframeRef[], project: AnimationProject, openInspector: () => void): MenuEntry[] {
  const s = store();
  const n = refs.length;
  const find = keyframeFinder(project);
  const keys = refs.map((r) => find(r.trackId, r.keyframeId)?.key).filter(Boolean);
  const allOff = keys.every((k) => k!.disabled);
  return [
    { label: n === 1 ? 'Edit keyframe parameters…' : `Edit ${n} keyframe parameters…`, onSelect: openInspector },
    { label: 'Fit to Timeline', onSelect: () => s.fitToTimeline(refs, []) },
    { label: n === 1 ? (allOff ? 'Enable keyframe' : 'Disable keyframe') : allOff ? `Enable ${n} keyframes` : `Disable ${n} keyframes`, onSelect: () => s.setKeyframesDisabled(refs, !allOff) },
    ...keyframeInputEntries(refs, project),
    { label: n === 1 ? 'Delete keyframe' : `Delete ${n} keyframes`, danger: true, onSelect: () => s.removeKeyframes(refs, n === 1 ? 'Removed keyframe' : `Removed ${n} keyframes`) },
  ];
}

function regionMenu(ids: string[], project: AnimationProject): MenuEntry[] {
  const s = store();
  const n = ids.length;
  const regions = project.presetInstances.filter((r) => ids.includes(r.id));
  const external = regions.some((r) => isExternalInputType(r.presetType));
  const allOff = regions.every((r) => r.disabled);
  return [
    external && n === 1
      ? { label: `Edit ${regions[0]?.presetType === 'midi-input' ? 'MIDI' : 'OSC'} input…`, onSelect: () => s.selectRegions(ids) }
      : { label: n === 1 ? 'Edit animation preset parameters…' : `Edit ${n} animation preset parameters…`, title: 'Adjust rate, height, and other animation preset parameters.', onSelect: () => s.selectRegions(ids) },
    // External inputs already span the project: they stay out of the fit, the other regions take it.
    { label: 'Fit to Timeline', disabled: regions.every((r) => isExternalInputType(r.presetType)), onSelect: () => s.fitToTimeline([], ids) },
    { label: n === 1 ? (allOff ? 'Enable animation' : 'Disable animation') : allOff ? `Enable ${n} animations` : `Disable ${n} animations`, onSelect: () => s.setRegionsDisabled(ids, !allOff) },
    {
      label: 'Replace with…',
      disabled: external,
      children: [
        ...(['shape', 'modulator', 'audio'] as const).map((category) => ({
          label: category === 'shape' ? 'Animation presets' : category === 'modulator' ? 'Modulators' : 'Audio',
          children: PRESETS.filter((d) => d.category === category && d.valueKind === (presetDefinition(regions[0]?.presetType ?? '')?.valueKind ?? 'number')).map((d) => ({
            label: d.label,
            title: d.tooltip,
            // Audio drivers need the project audio to bake from.
            disabled: category === 'audio' && !s.audioSource,
            onSelect: () =>
              guarded('Could not replace preset region', () =>
                s.updateRegions(ids, {
                  // A driver takes the fields of a newly applied one (its new-driver switches, motion mode).
                  fields: {
                    presetType: d.id,
                    ...(category === 'audio' ? newDriverFields(d.id, defaultParameters(d.id)) : { parameters: defaultParameters(d.id) }),
                    ...(d.category === 'modulator' ? {} : { linkedPresetType: undefined }),
                  },
                  field: 'presetType',
                }),
              ),
          })),
        })),
        ...regionInputEntries(ids, project),
      ],
    },
    { label: n === 1 ? 'Copy preset region' : `Copy ${n} preset regions`, onSelect: () => s.copyRegions(ids) },
    {
      label: n === 1 ? 'Convert to manual keyframes' : `Convert ${n} preset regions to manual keyframes`,
      title: 'Remove the preset region. Generated keyframes become manual keyframes.',
      disabled: external,
      onSelect: () => guarded('Could not convert preset region', () => s.convertRegionsToManual(ids)),
    },
    { label: n === 1 ? 'Delete preset region' : `Delete ${n} preset regions`, danger: true, onSelect: () => s.deleteRegions(ids) },
  ];
}

// The width of a region's edge handles (timeline.css), and how far either side of its own time
// a keyframe drawn over one still takes the press.
const EDGE_PX = 5;
const KEY_CENTRE_PX = 2;

/**
 * The edge handle of a generated keyframe's own region that lies under a press on the
 * keyframe: the keyframes a region writes at its start and end are drawn over its edge handles,
 * and a press on the handle's part of such a keyframe, off the keyframe's centre, resizes the
 * region (the centre and the part outside the bar still grab the keyframe).
 */
function regionEdgeUnderKey(clientX: number, key: Element, k: Keyframe, regions: PresetInstance[], view: View): { region: PresetInstance; edge: 'start' | 'end' } | null {
  const region = k.presetInstanceId ? regions.find((r) => r.id === k.presetInstanceId) : undefined;
  const row = key.parentElement;
  if (!region || !row) return null;
  const x = clientX - row.getBoundingClientRect().left;
  if (Math.abs(x - timeToX(k.timestamp, view)) < KEY_CENTRE_PX) return null;
  const left = timeToX(region.startTime, view);
  const right = left + Math.max(4, timeToX(region.endTime, view) - left);
  // The end handle comes later in the bar and so lies over the start one where they meet.
  if (x > right - EDGE_PX && x <= right) return { region, edge: 'end' };
  if (x >= left && x < left + EDGE_PX) return { region, edge: 'start' };
  return null;
}

// How far past either end of the lane a keyframe mark still shows part of itself (a 10 px
// diamond turned by 45 degrees).
const KEY_REACH_PX = 8;
const KEYS_PER_COLUMN = 2;

/**
 * The keyframes of a track that get a mark, in the track's order: every manual or selected
 * one, and the generated ones whose mark lies in the lane and is one of the two topmost in its
 * pixel column (a region bakes one keyframe a frame, thousands of which can share a column;
 * the pair of keyframes that draws a jump, as at a wrap, keeps both its marks).
 */
function drawnKeyframes(track: AnimationTrack, view: View, selected: Set<string>): Keyframe[] {
  const drawn: Keyframe[] = [];
  const marksIn = new Map<number, number>();
  for (let i = track.keyframes.length - 1; i >= 0; i -= 1) {
    const k = track.keyframes[i];
    const x = timeToX(k.timestamp, view);
    const column = Math.round(x);
    const marks = marksIn.get(column) ?? 0;
    if (k.presetInstanceId && !selected.has(refKey({ trackId: track.id, keyframeId: k.id }))) {
      if (x < -KEY_REACH_PX || x > view.width + KEY_REACH_PX || marks >= KEYS_PER_COLUMN) continue;
    }
    marksIn.set(column, marks + 1);
    drawn.push(k);
  }
  return drawn.reverse();
}

function TrackRow(props: {
  row: Row;
  project: AnimationProject;
  view: View;
  selected: Set<string>;
  onKeyDown: (e: ReactPointerEvent, ref: KeyframeRef) => void;
  onRegionDown: (e: ReactPointerEvent, r: PresetInstance, edge: RegionDrag['edge']) => void;
  onMenu: (m: ContextMenu) => void;
  regionSelection: string[];
}) {
  const { row, project, view } = props;
  const track = row.track!;
  const regions = project.presetInstances.filter((r) => r.trackId === track.id);
  const target = row.target ?? targetName(track.effectId);
  // The row's label lies over the lane, where a region that starts early also writes its name:
  // such a region writes it after the row's label.
  const rowLabel = useRef<HTMLSpanElement>(null);
  const [rowLabelEnd, setRowLabelEnd] = useState(0);
  useLayoutEffect(() => {
    const el = rowLabel.current;
    if (el) setRowLabelEnd(el.offsetLeft + el.offsetWidth);
  }, [track.parameterPath]);
  return (
    <div
      className="qv-tl-row"
      role="group"
      aria-label={`Animation track for ${target} ${track.parameterPath}`}
      data-track-id={track.id}
      onContextMenu={(e) => {
        if (e.target !== e.currentTarget) return;
        e.preventDefault();
        const clip = store().regionClipboard?.regions[0];
        if (clip) props.onMenu({ x: e.clientX, y: e.clientY, entries: [{ label: `Paste preset region (${regionLabel(clip.region)})`, onSelect: () => guarded('Could not paste preset region', () => store().pasteRegion(track.id)) }] });
      }}
    >
      <span ref={rowLabel} className="qv-tl-row-label" title={track.parameterPath}>{track.parameterPath}</span>
      {regions.map((r) => {
        const left = timeToX(r.startTime, view);
        const width = Math.max(4, timeToX(r.endTime, view) - left);
        const sel = props.regionSelection.includes(r.id);
        const label = regionLabel(r);
        return (
          <div
            key={r.id}
            className={`qv-tl-region${sel ? ' qv-selected' : ''}${r.disabled ? ' qv-disabled' : ''}`}
            style={{ left, width }}
            role="button"
            aria-label={`Preset region ${label}`}
            aria-pressed={sel}
            onPointerDown={(e) => props.onRegionDown(e, r, 'move')}
            onContextMenu={(e) => {
              e.preventDefault();
              const ids = sel ? props.regionSelection : [r.id];
              if (!sel) store().selectRegions(ids);
              props.onMenu({ x: e.clientX, y: e.clientY, entries: regionMenu(ids, project) });
            }}
          >
            <span className="qv-tl-region-edge qv-start" onPointerDown={(e) => (e.stopPropagation(), props.onRegionDown(e, r, 'start'))} />
            <span className="qv-tl-region-label" style={left < rowLabelEnd ? { left: Math.max(8, rowLabelEnd + 6 - left) } : undefined}>{label}</span>
            <span className="qv-tl-region-edge qv-end" onPointerDown={(e) => (e.stopPropagation(), props.onRegionDown(e, r, 'end'))} />
          </div>
        );
      })}
      {drawnKeyframes(track, view, props.selected).map((k) => {
        const ref = { trackId: track.id, keyframeId: k.id };
        const sel = props.selected.has(refKey(ref));
        return (
          <button
            type="button"
            key={k.id}
            className={`qv-tl-key${sel ? ' qv-selected' : ''}${k.disabled ? ' qv-disabled' : ''}${k.presetInstanceId ? ' qv-generated' : ''}`}
            style={{ left: timeToX(k.timestamp, view) }}
            aria-label={`Keyframe ${track.parameterPath} at ${k.timestamp.toFixed(3)}s`}
            aria-pressed={sel}
            data-time={k.timestamp}
            data-value={typeof k.value === 'number' ? k.value : undefined}
            title="Double-click to delete"
            onPointerDown={(e) => {
              const under = regionEdgeUnderKey(e.clientX, e.currentTarget, k, regions, view);
              if (under) props.onRegionDown(e, under.region, under.edge);
              else props.onKeyDown(e, ref);
            }}
            onDoubleClick={(e) => {
              // A double press on a region's edge handle is no delete of the keyframe over it.
              if (!regionEdgeUnderKey(e.clientX, e.currentTarget, k, regions, view)) store().removeKeyframe(track.id, k.id);
            }}
            onContextMenu={(e) => {
              e.preventDefault();
              const refs = sel ? store().selectedTimelineKeyframes : [ref];
              if (!sel) store().selectKeyframes(refs);
              props.onMenu({ x: e.clientX, y: e.clientY, entries: keyframeMenu(refs, project, () => store().selectKeyframes(refs)) });
            }}
          />
        );
      })}
    </div>
  );
}

/** Opens the collapsed folders, layer header and preset groups that hide a track's row. */
function openGroupsOf(trackId: string): void {
  const s = store();
  const p = s.project;
  const track = p?.tracks.find((t) => t.id === trackId);
  if (!p || !track) return;
  const collapsed = new Set(p.timelineCollapsedGroups ?? []);
  const items = useLayerStackStore.getState().items;
  const folders = ancestorsOf(items, track.effectId).filter((id) => findItem(items, id)?.kind === 'group').map((id) => `folder:${id}`);
  for (const group of [...folders, `effect:${track.effectId}`]) if (collapsed.has(group)) s.setTimelineGroupCollapsed(group, false);
  const bundles = new Set(p.presetInstances.filter((r) => r.trackId === trackId && r.bundleId && r.timelineGroupCollapsed !== false).map((r) => r.bundleId!));
  for (const bundleId of bundles) s.setPresetBundleCollapsed(bundleId, false);
}

/** What the rows show of the layer stack (their keys and labels), for a stable comparison. */
function stackRowsKey(project: AnimationProject): string {
  return rowsOf(project)
    .map((r) => `${r.key}\u0000${r.label}`)
    .join('\u0001');
}

export function TimelineView() {
  useTransportKeys();
  const project = useAnimationStore((s) => s.project);
  const mode = useAnimationStore((s) => s.isAnimationMode);
  const viewport = useAnimationStore((s) => s.timelineViewport);
  const selection = useAnimationStore((s) => s.selectedTimelineKeyframes);
  const regionSelection = useAnimationStore((s) => s.selectedTimelinePresetInstances);
  const reveal = useAnimationStore((s) => s.timelineTrackReveal);
  // The stack reaches the timeline through its rows' names, folders and order alone.
  useLayerStackStore(() => (project && mode ? stackRowsKey(project) : null));
  useSettingsStore((s) => s.layerStackOrder);
  const lanes = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(800);
  const [menu, setMenu] = useState<ContextMenu>(null);
  usePopupEscape(menu !== null, useCallback(() => setMenu(null), []));
  const drag = useRef<KeyDrag | null>(null);
  const regionDrag = useRef<RegionDrag | null>(null);
  const lastClicked = useRef<KeyframeRef | null>(null);

  useLayoutEffect(() => {
    const el = lanes.current;
    if (!el) return;
    setWidth(el.clientWidth || 800);
    if (typeof ResizeObserver === 'undefined') return;
    const o = new ResizeObserver(() => setWidth(el.clientWidth || 800));
    o.observe(el);
    return () => o.disconnect();
  }, [Boolean(project && mode)]);

  // A track asked to be shown is scrolled into view, once the folders, layer and preset group
  // that hold it are open.
  const pendingReveal = useRef<string | null>(null);
  const scrollToTrack = (trackId: string): boolean => {
    const row = lanes.current?.querySelector(`[data-track-id="${CSS.escape(trackId)}"]`);
    row?.scrollIntoView?.({ block: 'nearest' });
    return !!row;
  };
  useEffect(() => {
    pendingReveal.current = null;
    if (!reveal || scrollToTrack(reveal.trackId)) return;
    pendingReveal.current = reveal.trackId;
    openGroupsOf(reveal.trackId);
  }, [reveal?.requestId]);
  useLayoutEffect(() => {
    if (pendingReveal.current && scrollToTrack(pendingReveal.current)) pendingReveal.current = null;
  });

  if (!project || !mode) return null;
  const view = viewOf(project.duration, viewport.zoom, viewport.scrollSec, width);
  const rows = rowsOf(project);
  const selected = new Set(selection.map(refKey));

  const onKeyDown = (e: ReactPointerEvent, ref: KeyframeRef) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    const s = store();
    const order = displayOrder(rows);
    let refs = s.selectedTimelineKeyframes;
    let collapseTo: KeyframeRef | null = null;
    // The range runs from the keyframe clicked last into the selection (while it is still selected).
    const last = lastClicked.current && selected.has(refKey(lastClicked.current)) ? lastClicked.current : s.selectedTimelineKeyframe;
    const a = last ? order.findIndex((r) => refKey(r) === refKey(last)) : -1;
    const b = order.findIndex((r) => refKey(r) === refKey(ref));
    if (e.shiftKey && a >= 0 && b >= 0) {
      refs = order.slice(Math.min(a, b), Math.max(a, b) + 1);
    } else if (e.ctrlKey || e.metaKey) {
      refs = selected.has(refKey(ref)) ? refs.filter((r) => refKey(r) !== refKey(ref)) : [...refs, ref];
    } else if (selected.has(refKey(ref)) && refs.length > 1) {
      collapseTo = ref;
    } else refs = [ref];
    if (refs.some((r) => refKey(r) === refKey(ref))) lastClicked.current = ref;
    s.selectKeyframes(refs);
    // A Ctrl-click that took the keyframe out of the selection grabs nothing to drag.
    if (!refs.some((r) => refKey(r) === refKey(ref))) return;
    const origin = new Map<string, number>();
    const find = keyframeFinder(project);
    for (const r of refs) {
      const k = find(r.trackId, r.keyframeId)?.key;
      if (k) origin.set(refKey(r), k.timestamp);
    }
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
    drag.current = {
      refs,
      grab: ref,
      startX: e.clientX,
      startY: e.clientY,
      startedAt: performance.now(),
      origin,
      active: false,
      alt: e.altKey,
      collapseTo,
      gesture: (dragGestures += 1),
      startProject: s.project ?? project,
      dropUnchanged: unchangedDragMark(),
    };
  };

  const onRegionDown = (e: ReactPointerEvent, r: PresetInstance, edge: RegionDrag['edge']) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    const s = store();
    if (e.ctrlKey || e.metaKey || e.shiftKey) {
      const ids = s.selectedTimelinePresetInstances;
      s.selectRegions(ids.includes(r.id) ? ids.filter((i) => i !== r.id) : [...ids, r.id]);
    } else s.selectRegions([r.id]);
    if (isExternalInputType(r.presetType)) return;
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
    const clip = linkedClipLayer(s.project!, r.id);
    regionDrag.current = {
      id: r.id,
      edge,
      startX: e.clientX,
      startY: e.clientY,
      startedAt: performance.now(),
      start: r.startTime,
      end: r.endTime,
      active: false,
      clip,
      gesture: (dragGestures += 1),
      startProject: s.project!,
      dropUnchanged: unchangedDragMark(),
    };
  };

  const onPointerMove = (e: ReactPointerEvent) => {
    const d = drag.current;
    const perSec = (view.width - 32) / (view.visible || 1);
    if (d) {
      if (!d.active && !dragStarted(performance.now() - d.startedAt, e.clientX - d.startX, e.clientY - d.startY)) return;
      const s = store();
      if (!d.active) {
        d.active = true;
        if (d.alt) {
          // Alt-drag moves copies and leaves the originals in place. The copies are made without
          // a history step of their own: the drag records them ("Duplicated keyframe").
          const copies: KeyframeRef[] = [];
          const origin = new Map<string, number>();
          const made = new Map<string, Keyframe[]>();
          const find = keyframeFinder(s.project);
          for (const r of d.refs) {
            const key = find(r.trackId, r.keyframeId)?.key;
            if (!key) continue;
            const { presetInstanceId: _owner, ...rest } = key;
            const copy: Keyframe = { ...structuredClone(rest), id: mintId('keyframe') };
            const list = made.get(r.trackId);
            if (list) list.push(copy);
            else made.set(r.trackId, [copy]);
            const ref = { trackId: r.trackId, keyframeId: copy.id };
            copies.push(ref);
            origin.set(refKey(ref), copy.timestamp);
            if (refKey(r) === refKey(d.grab)) d.grab = ref;
          }
          // The cache is invalidated once, when the drag that moves the copies ends.
          for (const [trackId, list] of made) s.addKeyframes(trackId, list, { invalidateCache: false });
          d.duplicated = true;
          d.refs = copies;
          d.origin = origin;
          s.selectKeyframes(copies);
          // The copies are a step even where they never leave their originals' times; the
          // moves of the drag merge into it.
          useHistoryStore.getState().recordHistoryStep('Duplicated keyframe', dragKey(copies, d.gesture));
        }
      }
      const p = s.project!;
      const grabOrigin = d.origin.get(refKey(d.grab)) ?? 0;
      const raw = grabOrigin + (e.clientX - d.startX) / perSec;
      const snapped = snapTime(raw, p, view, { trackId: d.grab.trackId, excluded: new Set(d.refs.map((r) => r.keyframeId)) });
      const offset = limitOffset(snapped - grabOrigin, [...d.origin.values()], p.duration);
      const n = d.refs.length;
      s.updateKeyframes(
        d.refs.map((r) => ({ ...r, fields: { timestamp: (d.origin.get(refKey(r)) ?? 0) + offset } })),
        { historyLabel: d.duplicated ? 'Duplicated keyframe' : n === 1 ? 'Moved keyframe' : `Moved ${n} keyframes`, coalesceKey: dragKey(d.refs, d.gesture), invalidateCache: false },
      );
      useAnimationStore.setState({ draggingKeyframeTimestamp: grabOrigin + offset });
      return;
    }
    const rd = regionDrag.current;
    if (!rd) return;
    if (!rd.active && !dragStarted(performance.now() - rd.startedAt, e.clientX - rd.startX, e.clientY - rd.startY)) return;
    rd.active = true;
    const s = store();
    const p = s.project!;
    const dt = (e.clientX - rd.startX) / perSec;
    if (rd.clip) {
      const origin = rd.clip;
      guarded('Could not edit linked video clip', () => editLinkedVideoClip(origin, rd.edge, dt, clipDragKey(rd)));
      return;
    }
    let start = rd.start;
    let end = rd.end;
    // Where the press began, the region has the span the press found, neither snapped nor clamped.
    if (dt !== 0 && rd.edge === 'move') {
      start = snapRegion(rd.start + dt, rd.end - rd.start, p, view, rd.id);
      end = start + (rd.end - rd.start);
    } else if (dt !== 0 && rd.edge === 'start') {
      // The start edge stops the shortest span before the end, as the end edge stops after the
      // start: an edge dragged past the other one never pushes it.
      start = Math.min(rd.start + dt, rd.end - Math.min(MIN_SPAN, p.duration));
    } else if (dt !== 0) end = Math.max(rd.end + dt, rd.start);
    // A press that has not moved the region sideways leaves it as it is: no step, and an
    // automatic region stays automatic (one running past a shortened end keeps its end).
    const now = p.presetInstances.find((o) => o.id === rd.id);
    const span = clampSpan(start, end, p.duration);
    if (now && ((start === now.startTime && end === now.endTime) || (span.startTime === now.startTime && span.endTime === now.endTime))) return;
    guarded('Could not move preset region', () => s.moveRegion(rd.id, start, end, rd.gesture));
  };

  const onPointerUp = () => {
    const d = drag.current;
    const rd = regionDrag.current;
    drag.current = null;
    regionDrag.current = null;
    const after = store().project;
    if (rd?.active && after && after !== rd.startProject) {
      // A region moved or resized back to its span, or a clip put back where it was, changed
      // nothing: the keyframes written afresh are the ones the region had, so the project is
      // put back as the press found it and no step is left.
      let unchanged = false;
      if (rd.clip) {
        const layer = findItem(useLayerStackStore.getState().items, rd.clip.id);
        const start = clipRegionAs(rd.startProject, rd.startProject, rd.clip.id);
        const end = clipRegionAs(after, rd.startProject, rd.clip.id);
        unchanged = !!layer && sameValue(layer, rd.clip) && !!start && !!end && sameAsFound(end, start, new Set(), new Set([rd.id]));
      } else {
        const ids = new Set([rd.id]);
        unchanged = sameAsFound(after, rd.startProject, ids, ids);
      }
      if (unchanged) {
        useAnimationStore.setState({ project: rd.startProject });
        rd.dropUnchanged(rd.clip ? linkedClipStepKey(clipDragKey(rd)) : regionDragKey(rd.id, rd.gesture));
        store().onCacheInvalidate?.();
      }
    }
    if (!d) return;
    if (d.active) {
      // A drag that put every keyframe back where it was changed nothing: the project is as the
      // press found it and no step is left.
      const now = store().project;
      if (!d.duplicated && now && leftAsFound(now, d.startProject, d.refs)) {
        useAnimationStore.setState({ project: d.startProject });
        d.dropUnchanged(dragKey(d.refs, d.gesture));
      }
      // The copies of an Alt-drag are manual keyframes added where they were dropped: a region
      // of their track that one lands in ends there, within the drag's step.
      if (d.duplicated) store().truncateRegionsAtKeyframes(d.refs, 'Duplicated keyframe', dragKey(d.refs, d.gesture));
      useAnimationStore.setState({ draggingKeyframeTimestamp: null });
      log.info('keyframe drag ended, invalidating cache', { keyframes: d.refs.length });
      store().onCacheInvalidate?.();
    } else if (d.collapseTo) store().selectKeyframes([d.collapseTo]);
  };

  return (
    <div className="qv-tl" data-tour-id="timeline">
      <Transport project={project} />
      <div
        className="qv-tl-lanes"
        data-tour-id="animation-timeline"
        ref={lanes}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerUp}
        tabIndex={-1}
        onKeyDown={(e) => {
          // Copy, cut and paste of the selected keyframes while the timeline has the focus.
          if (!(e.ctrlKey || e.metaKey) || e.altKey || isEditableTarget(e.target)) return;
          const s = store();
          const refs = s.selectedTimelineKeyframes;
          const key = e.key.toLowerCase();
          if (key === 'c' && refs.length) s.copyKeyframes(refs);
          else if (key === 'x' && refs.length) {
            s.copyKeyframes(refs);
            s.removeKeyframes(refs);
          } else if (key === 'v' && s.keyframeClipboard && s.selectedTimelineKeyframe) {
            const trackId = s.selectedTimelineKeyframe.trackId;
            if (s.canPasteKeyframeToTrack(trackId)) void pasteCopiedKeyframe(() => trackId).catch(pasteFailed);
          } else return;
          e.preventDefault();
          e.stopPropagation();
        }}
        onPointerDown={(e) => {
          if (e.target === e.currentTarget || e.target === content.current) store().clearSelection();
        }}
        onWheel={(e) => {
          // Line deltas count 16 pixels and page deltas the panel's width.
          const unit = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? Math.max(1, view.width) : 1;
          const dx = e.deltaX * unit;
          const dy = e.deltaY * unit;
          if (e.ctrlKey || e.metaKey) {
            const at = xToTime(e.clientX - e.currentTarget.getBoundingClientRect().left, view, project.duration);
            const zoom = Math.min(128, Math.max(1, viewport.zoom * Math.exp(-dy * 0.01)));
            const visible = project.duration / zoom;
            const frac = view.visible ? (at - view.start) / view.visible : 0;
            store().setViewport({ zoom, scrollSec: at - frac * visible });
            return;
          }
          if (e.shiftKey || Math.abs(dx) > Math.abs(dy)) {
            // Horizontal scrolling through a zoomed timeline.
            const delta = e.shiftKey ? dy : dx;
            store().setViewport({ scrollSec: view.start + (delta / Math.max(1, view.width - 32)) * view.visible });
          }
        }}
      >
        {/* Spans every row (not only the visible box), so the playhead line covers them all at any scroll position. */}
        <div className="qv-tl-content" ref={content}>
          <Ruler project={project} view={view} />
          {rows.length === 0 && (
            <div className="qv-tl-empty">
              Add animation from the <span className="qv-tl-fx">ƒ</span> menu next to effect parameters
            </div>
          )}
          {rows.map((row) =>
            row.kind === 'track' ? (
              <TrackRow key={row.key} row={row} project={project} view={view} selected={selected} onKeyDown={onKeyDown} onRegionDown={onRegionDown} onMenu={setMenu} regionSelection={regionSelection} />
            ) : (
              <div
                key={row.key}
                className={`qv-tl-header qv-${row.kind}`}
                role="button"
                aria-expanded={!row.collapsed}
                onClick={() => (row.kind === 'bundle' ? store().setPresetBundleCollapsed(row.bundleId!, !row.collapsed) : store().setTimelineGroupCollapsed(row.group!, !row.collapsed))}
                onContextMenu={(e) => {
                  if (row.kind !== 'bundle') return;
                  e.preventDefault();
                  setMenu({
                    x: e.clientX,
                    y: e.clientY,
                    entries: [
                      { label: row.collapsed ? 'Expand group' : 'Collapse group', onSelect: () => store().setPresetBundleCollapsed(row.bundleId!, !row.collapsed) },
                      { label: 'Convert group to manual keyframes', title: 'Drop the preset wrappers. The generated keyframes survive as plain editable keyframes.', onSelect: () => store().detachBundle(row.bundleId!) },
                      { label: `Delete ${row.label}`, danger: true, onSelect: () => store().deleteBundle(row.bundleId!) },
                    ],
                  });
                }}
              >
                {row.collapsed ? '▸ ' : '▾ '}
                {row.label}
              </div>
            ),
          )}
          <Playhead view={view} />
        </div>
      </div>
      {menu && (
        <div className="qv-anim-menu-host" style={{ left: Math.min(menu.x, window.innerWidth - 480), top: Math.min(menu.y, window.innerHeight - 260) }} onPointerDown={(e) => e.stopPropagation()}>
          <MenuList entries={menu.entries} label="Timeline menu" onDone={() => setMenu(null)} />
          <div className="qv-anim-menu-backdrop" onClick={() => setMenu(null)} />
        </div>
      )}
    </div>
  );
}
