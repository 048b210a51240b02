// One alignment or fit action from start to end: text measurements, cancellation when the
// editor changes meanwhile, verification of a fit, and the outcome for the status line.
import type { StackItem } from '../../stores/layerStackStore';
import {
  ALIGN_LABELS,
  alignPlacements,
  combinedBounds,
  expectedFitBox,
  FitError,
  fitMode,
  fitPlacements,
  placementsInRange,
  sameBox,
  selectedTargets,
  type AlignAction,
  type AlignEnvironment,
  type FitMode,
  type Placement,
} from './alignment';
import type { Bounds, Size } from './geometry';

export interface PlacementDeps {
  environment: () => AlignEnvironment;
  /** Everything whose change cancels a running action, compared by identity. */
  watched: () => unknown[];
  measureText: (item: StackItem, canvas: Size) => Promise<{ width: number; height: number } | null>;
  commit: (placements: Placement[], label: string) => void;
  reportError: (title: string, detail: string) => void;
}

export type PlacementOutcome =
  | { kind: 'done'; status: string }
  | { kind: 'cancelled'; status: string }
  | { kind: 'failed'; status: string; title: string; detail: string };

export const CANCELLED_STATUS = 'Placement cancelled because the selection changed.';
export const UNAVAILABLE_STATUS = 'Placement unavailable.';
export const TEXT_FIT_TOLERANCE_PX = 2;
export const TEXT_FIT_ROUNDS = 12;

class Cancelled extends Error {}

function applyPlacements(targets: StackItem[], list: Placement[]): StackItem[] {
  const byId = new Map(list.map((p) => [p.id, p.parameters]));
  return targets.map((t) => (byId.has(t.id) ? { ...t, parameters: byId.get(t.id) } : t));
}

function fitsWithin(b: Bounds, canvas: Size, mode: FitMode, tol: number): boolean {
  const w = b.maxX - b.minX;
  const h = b.maxY - b.minY;
  const touchW = Math.abs(w - canvas.width) <= tol;
  const touchH = Math.abs(h - canvas.height) <= tol;
  if (mode === 'contain') return (touchW && h <= canvas.height + tol) || (touchH && w <= canvas.width + tol);
  return (touchW && h >= canvas.height - tol) || (touchH && w >= canvas.width - tol);
}

export async function runPlacement(action: AlignAction, deps: PlacementDeps): Promise<PlacementOutcome> {
  const label = ALIGN_LABELS[action];
  const fitting = action === 'fit';
  const env = deps.environment();
  const canvas = env.canvas;
  const failed = (title: string, detail: string): PlacementOutcome => {
    deps.reportError(title, detail);
    return { kind: 'failed', status: UNAVAILABLE_STATUS, title, detail };
  };
  if (!canvas) return failed(fitting ? 'Fit failed' : 'Alignment failed', `The selection could not be measured. Try ${fitting ? 'fitting' : 'aligning'} again.`);
  const before = deps.watched();
  const checkUnchanged = () => {
    const now = deps.watched();
    if (now.length !== before.length || now.some((v, i) => v !== before[i])) throw new Cancelled();
  };
  let targets = selectedTargets(env).map((l) => l.item);
  const texts = targets.filter((t) => t.type === 'text');
  const measured = new Map<string, { width: number; height: number }>();
  const measureAll = async (list: StackItem[]) => {
    for (const item of list) {
      let m: { width: number; height: number } | null;
      try {
        m = await deps.measureText(item, canvas);
      } catch {
        m = null;
      }
      checkUnchanged();
      if (!m || !(m.width > 0) || !(m.height > 0)) throw new FitError('measure');
      measured.set(item.id, m);
    }
  };
  try {
    try {
      await measureAll(texts);
    } catch (e) {
      if (e instanceof FitError)
        return failed(fitting ? 'Text cannot be fitted' : 'Text cannot be aligned', 'The renderer could not measure this text. Choose a font and nonempty text, then try again.');
      throw e;
    }
    const bounds = combinedBounds(targets, env, canvas, measured);
    if (!bounds) return failed(fitting ? 'Selection cannot be fitted' : 'Selection cannot be aligned', 'The selection has no finite editing bounds.');
    if (!fitting) {
      const list = alignPlacements(action, targets, env, canvas, measured)!;
      // A position outside the transform's range would be pulled back into it by the next
      // move of the layer, which then jumps by canvas widths: such an alignment changes nothing.
      if (!placementsInRange(list, { scale: false }))
        return failed('Selection cannot be aligned', 'The selection cannot be aligned within the transform limits.');
      if (list.length > 0) deps.commit(list, label);
      return { kind: 'done', status: label };
    }
    // A selection with text is fitted to within the text tolerance, so that is what counts as
    // already fitted: a second fit then fills instead of fitting the same again.
    const mode = fitMode(bounds, canvas, texts.length > 0 ? TEXT_FIT_TOLERANCE_PX : undefined);
    if (texts.length === 0) {
      const list = fitPlacements(targets, env, canvas, mode, bounds);
      const after = combinedBounds(applyPlacements(targets, list), env, canvas);
      const tolerance = 1e-9 * Math.max(canvas.width, canvas.height);
      if (!after || !placementsInRange(list) || !sameBox(after, expectedFitBox(bounds, canvas, mode), tolerance))
        return failed('Selection cannot be fitted', 'The selection cannot be fitted within the transform limits.');
      deps.commit(list, label);
      return { kind: 'done', status: label };
    }
    // Text: scale, re-measure and repeat until the bounds fit within the tolerance.
    let current = bounds;
    for (let round = 0; round < TEXT_FIT_ROUNDS; round++) {
      const list = fitPlacements(targets, env, canvas, mode, current, true);
      targets = applyPlacements(targets, list);
      try {
        await measureAll(targets.filter((t) => t.type === 'text'));
      } catch (e) {
        if (e instanceof FitError) break;
        throw e;
      }
      const next = combinedBounds(targets, env, canvas, measured);
      if (!next) break;
      current = next;
      if (fitsWithin(current, canvas, mode, TEXT_FIT_TOLERANCE_PX)) {
        const centredX = alignPlacements('center-x', targets, env, canvas, measured) ?? [];
        targets = applyPlacements(targets, centredX);
        const centredY = alignPlacements('center-y', targets, env, canvas, measured) ?? [];
        targets = applyPlacements(targets, centredY);
        deps.commit(targets.map((t) => ({ id: t.id, parameters: t.parameters as Record<string, unknown> })), label);
        return { kind: 'done', status: label };
      }
    }
    return failed('Text cannot be fitted', 'The renderer could not produce a stable fitted text frame. No layers were changed.');
  } catch (e) {
    if (e instanceof Cancelled) return { kind: 'cancelled', status: CANCELLED_STATUS };
    if (e instanceof FitError) return failed(fitting ? 'Selection cannot be fitted' : 'Selection cannot be aligned', e.message);
    return failed(fitting ? 'Fit failed' : 'Alignment failed', `The selection could not be measured. Try ${fitting ? 'fitting' : 'aligning'} again.`);
  }
}
