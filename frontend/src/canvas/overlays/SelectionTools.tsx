// Selection on the canvas: the select effect's wand and lassos with draggable wand seeds, the
// colour-replace seed, Smart Select pins, the quick mask tint and the view-mode chip.
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../../bridge';
import { animationSource } from '../../components/effects/animationSource';
import { readRegions } from '../../components/effects/select/selectModel';
import { isEditLocked, locate, updateEffect } from '../../components/effects/layerEdits';
import { recordHistoryStep, useHistoryStore, withoutHistory } from '../../history/historyStore';
import { errorText } from '../../shell/commandErrors';
import { createLogger } from '../../shell/logger';
import { notify } from '../../shell/notify';
import { useActivityStore } from '../../stores/activityStore';
import { useImageStore } from '../../stores/imageStore';
import { findItem, useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { useViewModeStore } from '../../stores/viewModeStore';
import { hasMaskTarget } from '../canvasCommands';
import { useRenderStateStore } from '../renderStateStore';
import { displayName } from '../../layers/rows';
import { toScreen, type Size, type Vec, type ViewMap } from './geometry';
import { useStackWhile } from './overlayState';
import { paramsOf } from './gizmoDefinitions';
import {
  clampPin,
  closesPolygon,
  maskTint,
  matteResult,
  nextSmartSelectRequestId,
  POLYGON_CLOSE_PX,
  pathRegion,
  prepareAndPredict,
  QUICK_MASK_DELAY_MS,
  readMaskBytes,
  selectTool,
  smartSelectFailureText,
  smartSelectKeys,
  wandRegion,
} from './selectionTools';
import { MAX_PINS, modelIdOf, selectionModeOf } from '../../components/effects/select/selectModel';
import { renderBelowPng, upstreamHash as upstreamHashOf } from '../../ai/renderBelow';

const log = createLogger('quorvane::ui::canvas');
type Params = Record<string, unknown>;

function soleSelected(): StackItem | null {
  const s = useLayerStackStore.getState();
  if (s.selectedEffectIds.length !== 1) return null;
  const at = locate(s.items, s.selectedEffectIds[0]!);
  return at && !isEditLocked(at) && at.item.kind === 'effect' ? at.item : null;
}

interface Props {
  canvas: Size;
  view: ViewMap;
}

function usePointerFraction(view: ViewMap, canvas: Size) {
  return (e: React.PointerEvent | React.MouseEvent): Vec => {
    const host = (e.currentTarget as Element).closest('.qv-overlay-host') ?? (e.currentTarget as Element);
    const r = host.getBoundingClientRect();
    return { x: (e.clientX - r.left - view.originX) / view.scale / canvas.width, y: (e.clientY - r.top - view.originY) / view.scale / canvas.height };
  };
}

function canvasRect(view: ViewMap, canvas: Size) {
  const tl = toScreen(view, { x: 0, y: 0 });
  return { left: tl.x, top: tl.y, width: canvas.width * view.scale, height: canvas.height * view.scale };
}

// ---- the select effect's regions ----------------------------------------------------------

export function SelectRegions({ canvas, view }: Props) {
  useStackWhile(() => soleSelected()?.type === 'select');
  const [path, setPath] = useState<{ points: Vec[]; subtract: boolean; pointerId: number } | null>(null);
  const [vertices, setVertices] = useState<{ points: Vec[]; subtract: boolean } | null>(null);
  const seedDrag = useRef<{ layerId: string; index: number; pointerId: number; end: () => void; moved: boolean } | null>(null);
  const frac = usePointerFraction(view, canvas);
  const layer = soleSelected();

  /** Ends a seed drag: the modal edit closes and a moved seed is one step. */
  const endSeedDrag = () => {
    const d = seedDrag.current;
    if (!d) return;
    seedDrag.current = null;
    d.end();
    if (d.moved) recordHistoryStep('Moved selection seed');
  };

  const drafting = useRef(false);
  drafting.current = vertices !== null || path !== null;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      // Marked used when it ends something here, so that it does not also clear the canvas view
      // mode (Solo) through the editor's shortcuts on the window.
      if (drafting.current || seedDrag.current) e.preventDefault();
      setVertices(null);
      setPath(null);
      endSeedDrag();
    };
    // On the document, so that it comes before the editor's shortcuts on the window and after the
    // views' own key handling (a dialog keeps its Escape; the polygon's vertices outlast a drag).
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      // The overlay going away ends a running seed drag with it.
      endSeedDrag();
    };
  }, []);
  // So does the select layer losing the selection or becoming locked.
  useEffect(() => {
    if (seedDrag.current && seedDrag.current.layerId !== layer?.id) endSeedDrag();
  });
  // An open polygon or a lasso in progress belongs to its layer and tool: another selected
  // layer, a locked one or another tool starts with none.
  const draftOwner = layer?.type === 'select' ? `${layer.id}::${selectTool(paramsOf(layer).effectType)}` : null;
  useEffect(() => {
    setVertices(null);
    setPath(null);
  }, [draftOwner]);

  if (!layer || layer.type !== 'select') return null;
  const params = paramsOf(layer);
  const tool = selectTool(params.effectType);
  // Stored regions kept as an object keyed by indices are read in index order, as the panel
  // reads them, so that a region drawn or a seed dragged here keeps every one of them.
  const regions = readRegions(params.regions);
  const toScreenPx = (f: Vec) => toScreen(view, { x: f.x * canvas.width, y: f.y * canvas.height });

  const addRegion = (region: Params | null) => {
    if (!region) return;
    const now = soleSelected();
    if (!now) return;
    const list = readRegions(paramsOf(now).regions);
    updateEffect(now.id, { parameters: { ...paramsOf(now), regions: [...list, region] } }, 'Select region');
  };

  const onDown = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    const f = frac(e);
    if (tool === 'wand') return addRegion(wandRegion(f, params, e.altKey));
    if (tool === 'polygon') {
      const v = vertices ?? { points: [], subtract: e.altKey };
      if (closesPolygon(v.points, f, toScreenPx)) {
        setVertices(null);
        return addRegion(pathRegion(v.points, 'polygon', v.subtract, false));
      }
      setVertices({ ...v, points: [...v.points, f] });
      return;
    }
    (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
    setPath({ points: [f], subtract: e.altKey, pointerId: e.pointerId });
  };
  const onMove = (e: React.PointerEvent) => {
    if (!path || path.pointerId !== e.pointerId) return;
    setPath({ ...path, points: [...path.points, frac(e)] });
  };
  const onUp = (e: React.PointerEvent) => {
    if (!path || path.pointerId !== e.pointerId) return;
    setPath(null);
    addRegion(pathRegion(path.points, tool === 'magnetic' ? 'magnetic_polygon' : 'polygon', path.subtract, true));
  };
  const onDouble = (e: React.MouseEvent) => {
    e.stopPropagation();
    if (tool !== 'polygon' || !vertices) return;
    // The double-click's second press added a vertex at (about) the same place; it is left out.
    const all = vertices.points;
    const [prev, last] = all.slice(-2).map(toScreenPx);
    const twice = all.length >= 2 && Math.hypot(last!.x - prev!.x, last!.y - prev!.y) <= POLYGON_CLOSE_PX;
    const points = twice ? all.slice(0, -1) : all;
    setVertices(null);
    if (points.length >= 3) addRegion(pathRegion(points, 'polygon', vertices.subtract, false));
  };

  const drawn = path?.points ?? vertices?.points ?? [];
  return (
    <>
      <div className="qv-overlay-draw" data-testid="select-tool" style={canvasRect(view, canvas)} onPointerDown={onDown} onPointerMove={onMove} onPointerUp={onUp} onDoubleClick={onDouble} />
      <svg className="qv-overlay-svg">
        {drawn.length > 0 && <polyline className="qv-overlay-link" fill="none" points={drawn.map((p) => { const s = toScreenPx(p); return `${s.x},${s.y}`; }).join(' ')} />}
        {regions.map((r, i) => {
          if (r.regionType !== 'wand') return null;
          const s = toScreenPx({ x: Number(r.seedX) || 0, y: Number(r.seedY) || 0 });
          // Its position is animated when either axis is.
          const animated = ['seedX', 'seedY'].some((m) => animationSource.sample(layer.id, `regions.${i}.${m}`).animated);
          return (
            <circle
              key={String(r.id ?? i)}
              className="qv-overlay-point-ring"
              data-role="seed"
              aria-label={`Selection seed ${i + 1}`}
              cx={s.x}
              cy={s.y}
              r={9}
              style={{ pointerEvents: animated ? 'none' : 'all' }}
              onPointerDown={(e) => {
                if (e.button !== 0 || animated) return;
                e.stopPropagation();
                (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
                endSeedDrag();
                seedDrag.current = { layerId: layer.id, index: i, pointerId: e.pointerId, end: useHistoryStore.getState().beginModalEdit('Move selection seed'), moved: false };
              }}
              onPointerMove={(e) => {
                const d = seedDrag.current;
                if (!d || d.pointerId !== e.pointerId) return;
                const now = soleSelected();
                if (!now || now.id !== d.layerId) return;
                const list = readRegions(paramsOf(now).regions).slice();
                const f = frac(e);
                list[d.index] = { ...list[d.index], seedX: Math.min(1, Math.max(0, f.x)), seedY: Math.min(1, Math.max(0, f.y)) };
                d.moved = true;
                withoutHistory(() => updateEffect(now.id, { parameters: { ...paramsOf(now), regions: list } }));
              }}
              onPointerUp={(e) => {
                if (seedDrag.current?.pointerId === e.pointerId) endSeedDrag();
              }}
              onPointerCancel={(e) => {
                if (seedDrag.current?.pointerId === e.pointerId) endSeedDrag();
              }}
            />
          );
        })}
      </svg>
    </>
  );
}

// ---- the colour-replace seed --------------------------------------------------------------

const isColorReplace = (layer: StackItem | null) => layer?.type === 'filter' && paramsOf(layer).effectType === 'color_replace';

export function ColorReplaceSeed({ canvas, view }: Props) {
  useStackWhile(() => isColorReplace(soleSelected()));
  const frac = usePointerFraction(view, canvas);
  const layer = soleSelected();
  if (!layer || !isColorReplace(layer)) return null;
  return (
    <div
      className="qv-overlay-draw qv-overlay-sampler"
      data-testid="color-replace-seed"
      style={canvasRect(view, canvas)}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.stopPropagation();
        const f = frac(e);
        updateEffect(layer.id, { parameters: { ...paramsOf(layer), seedX: Math.min(1, Math.max(0, f.x)), seedY: Math.min(1, Math.max(0, f.y)), hasSeed: true } });
      }}
    />
  );
}

// ---- Smart Select pins --------------------------------------------------------------------

/** Writes the pins and runs prepare and predict; the history step follows once the pins are written. */
export async function updateSmartSelect(layerId: string, prompts: Params[], label: string): Promise<void> {
  const at = locate(useLayerStackStore.getState().items, layerId);
  if (!at) return;
  const activity = useActivityStore.getState();
  activity.setActivity('Updating Pin selection...');
  let written = false;
  try {
    const p = paramsOf(at.item);
    const modelId = modelIdOf({ ...p, regionMode: 'sam' });
    // The run answers for the pins it started from: when the Pin selection changed meanwhile
    // (pins cleared or moved elsewhere, Auto chosen, another model, an undo), its pins and its
    // matte belong to a selection that is gone and are not written over the newer one.
    const pinsText = (q: Params) => JSON.stringify(Array.isArray(q.samPrompts) ? q.samPrompts : []);
    const startedFrom = pinsText(p);
    const sameStart = (q: Params) => selectionModeOf(q) === 'sam' && modelIdOf(q) === modelId && pinsText(q) === startedFrom;
    const upstreamHash = await upstreamHashOf(layerId);
    const keys = await smartSelectKeys(upstreamHash, modelId, prompts);
    // The layer as it is now: edits made while the keys were computed are kept.
    const latest = locate(useLayerStackStore.getState().items, layerId);
    if (!latest || !sameStart(paramsOf(latest.item))) return;
    const current = paramsOf(latest.item);
    const stored = current.samPreparedCacheKey === keys.prepared ? keys.prepared : null;
    withoutHistory(() =>
      updateEffect(layerId, {
        parameters: { ...current, regionMode: 'sam', samPrompts: prompts, lastUpstreamHash: upstreamHash, samPreparedCacheKey: stored, assetId: null, assetWidth: null, assetHeight: null, assetFilename: null, assetMime: null },
      }),
    );
    written = true;
    const { answer, preparedKey } = await prepareAndPredict(
      {
        renderBelowPng: async () => (await renderBelowPng(layerId)).imageB64,
        invoke: (name, args) => invoke(name, args),
        requestId: nextSmartSelectRequestId,
      },
      modelId,
      keys,
      prompts,
      stored,
    );
    const now = locate(useLayerStackStore.getState().items, layerId);
    const nowParams = now ? paramsOf(now.item) : null;
    const writtenPins = JSON.stringify(prompts);
    if (nowParams && selectionModeOf(nowParams) === 'sam' && modelIdOf(nowParams) === modelId && nowParams.lastUpstreamHash === upstreamHash) {
      // The matte holds for these pins only; the preparation holds for the image and model alone.
      const samePins = pinsText(nowParams) === writtenPins;
      withoutHistory(() =>
        updateEffect(layerId, {
          parameters: samePins
            ? {
                ...nowParams,
                samPreparedCacheKey: preparedKey,
                ...matteResult(answer),
                lastCacheKey: answer.cacheKey ?? keys.asset,
              }
            : { ...nowParams, samPreparedCacheKey: preparedKey },
        }),
      );
    }
  } catch (error) {
    const text = smartSelectFailureText(errorText(error));
    if (text) notify('error', text);
  } finally {
    if (written) recordHistoryStep(label);
    useActivityStore.getState().clearActivity();
  }
}

const isPinned = (layer: StackItem | null) => layer?.type === 'smart_mask' && selectionModeOf(paramsOf(layer)) === 'sam';

export function SmartSelectPins({ canvas, view }: Props) {
  useStackWhile(() => isPinned(soleSelected()));
  const [busy, setBusy] = useState(false);
  const drag = useRef<{ index: number; pointerId: number; to: Vec; moved: boolean } | null>(null);
  const frac = usePointerFraction(view, canvas);
  const layer = soleSelected();
  // Pins belong to the Pin selection (`regionMode` "sam"); `mode` is the output (cutout, mask, fill).
  if (!layer || !isPinned(layer)) return null;
  const pins = (Array.isArray(paramsOf(layer).samPrompts) ? (paramsOf(layer).samPrompts as Params[]) : []).map(clampPin);
  const run = async (prompts: Params[], label: string) => {
    setBusy(true);
    try {
      await updateSmartSelect(layer.id, prompts, label);
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      <div
        className="qv-overlay-draw"
        data-testid="smart-select"
        aria-busy={busy || undefined}
        style={canvasRect(view, canvas)}
        onPointerDown={(e) => {
          if (e.button !== 0 || busy) return;
          e.stopPropagation();
          // A layer holds at most 32 pins, as the panel's "Add pin" keeps it; a click past that
          // adds none.
          if (pins.length >= MAX_PINS) return;
          const f = frac(e);
          void run([...pins, clampPin({ id: `pin-${Date.now()}`, x: f.x, y: f.y })], 'Added Smart Select pin');
        }}
      />
      <svg className="qv-overlay-svg">
        {pins.map((p, i) => {
          const s = toScreen(view, { x: Number(p.x) * canvas.width, y: Number(p.y) * canvas.height });
          return (
            <circle
              key={String(p.id ?? i)}
              className="qv-overlay-point-ring"
              data-role="sam-pin"
              cx={s.x}
              cy={s.y}
              r={9}
              onPointerDown={(e) => {
                if (e.button !== 0 || busy) return;
                e.stopPropagation();
                (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
                drag.current = { index: i, pointerId: e.pointerId, to: frac(e), moved: false };
              }}
              onPointerMove={(e) => {
                if (drag.current?.pointerId !== e.pointerId) return;
                drag.current.to = frac(e);
                drag.current.moved = true;
              }}
              onPointerUp={(e) => {
                const d = drag.current;
                if (!d || d.pointerId !== e.pointerId) return;
                drag.current = null;
                // A press on a pin that does not move it changes nothing.
                if (!d.moved) return;
                void run(pins.map((q, k) => (k === d.index ? clampPin({ ...q, x: d.to.x, y: d.to.y }) : q)), 'Moved Smart Select pin');
              }}
            />
          );
        })}
      </svg>
    </>
  );
}

// ---- quick mask preview -------------------------------------------------------------------

function maskTargetId(): string | null {
  const id = useLayerStackStore.getState().selectedEffectId;
  if (!id) return null;
  return id.startsWith('mask:') ? id.slice('mask:'.length) : id;
}

/** Everything of the mask definition whose change fetches the mask again. */
export function maskSignature(item: StackItem | null): string {
  if (!item) return '';
  const mask = item.mask as { id?: unknown; interpretation?: unknown; invert?: unknown; disabled?: unknown; children?: StackItem[] } | undefined;
  const children = (mask?.children ?? item.maskChildren ?? []).map((c) => [c.id, c.kind, c.type, c.enabled, c.parameters]);
  return JSON.stringify([mask?.id, mask?.interpretation, mask?.invert, mask?.disabled, children]);
}

const NO_ITEMS: StackItem[] = [];

export function QuickMaskPreview({ canvas, view }: Props) {
  const active = useImageStore((s) => s.quickMaskActive);
  const items = useLayerStackStore((s) => (active ? s.items : NO_ITEMS));
  const selected = useLayerStackStore((s) => s.selectedEffectId);
  const lastRender = useRenderStateStore((s) => s.lastRenderTime);
  const ref = useRef<HTMLCanvasElement>(null);
  const [shown, setShown] = useState(false);
  const targetId = active && hasMaskTarget() ? maskTargetId() : null;
  const signature = targetId ? maskSignature(findItem(items, targetId)) : '';

  useEffect(() => {
    setShown(false);
    if (!targetId) return;
    let live = true;
    const timer = setTimeout(async () => {
      try {
        const answer = await invoke('get_layer_mask_bytes', { layerId: targetId });
        const mask = readMaskBytes(answer as ArrayBuffer);
        const el = ref.current;
        if (!live || !mask || !el) return;
        el.width = mask.width;
        el.height = mask.height;
        el.getContext('2d')?.putImageData(new ImageData(maskTint(mask), mask.width, mask.height), 0, 0);
        setShown(true);
      } catch (error) {
        if (live) log.warn('get_layer_mask_bytes failed', { error: errorText(error) });
      }
    }, QUICK_MASK_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [targetId, signature, lastRender, selected]);

  if (!targetId) return null;
  return <canvas ref={ref} className="qv-overlay-mask" data-testid="quick-mask" style={{ ...canvasRect(view, canvas), visibility: shown ? 'visible' : 'hidden' }} />;
}

// ---- the view-mode chip -------------------------------------------------------------------

export function viewModeTarget(item: StackItem | null): string {
  if (!item) return 'layer';
  if (item.kind === 'group') return typeof item.name === 'string' && item.name ? item.name : 'group';
  if (item.kind === 'scene3d') return typeof item.name === 'string' && item.name ? item.name : 'layer';
  if (item.kind === 'portal') {
    if (typeof item.name === 'string' && item.name) return item.name;
    return item.portalRole === 'output' || item.role === 'output' ? 'Portal Output' : 'Portal Input';
  }
  // As the layers panel names it: a layer that was never renamed follows its mode.
  return displayName(item) || 'layer';
}

export function ViewModeChip() {
  const mode = useViewModeStore((s) => s.mode);
  // The chip shows the target's name alone.
  const target = useLayerStackStore((s) => {
    const selected = s.selectedEffectId;
    return mode === 'off' || !selected ? null : viewModeTarget(findItem(s.items, selected.startsWith('mask:') ? selected.slice(5) : selected));
  });
  if (target === null) return null;
  const word = mode === 'solo' ? 'SOLO' : mode === 'upTo' ? 'UP TO' : 'VIEW';
  return (
    <div className="qv-overlay-chip-view" role="status" aria-live="polite" onPointerDown={(e) => e.stopPropagation()}>
      <span>view:</span> <strong>{word}</strong> <span>{target}</span>
      <button
        type="button"
        aria-label="Clear view mode"
        onClick={() => useViewModeStore.getState().clear()}
        onKeyDown={(e) => {
          if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            useViewModeStore.getState().clear();
          }
        }}
      >
        ×
      </button>
    </div>
  );
}
