import { describe, expect, it } from 'vitest';
import type { StackItem } from '../../stores/layerStackStore';
import { ALIGN_LABELS, alignPlacements, availability, combinedBounds, fitMode, fitReason, type AlignEnvironment } from './alignment';
import { runPlacement, type PlacementDeps } from './alignmentRun';
import { DEFAULT_TRANSFORM } from './geometry';
import { gizmoDefinition } from './gizmoDefinitions';

const canvas = { width: 400, height: 200 };

function image(id: string, tx: number, extra: Record<string, unknown> = {}): StackItem {
  return {
    id,
    kind: 'effect',
    type: 'image',
    name: id,
    enabled: true,
    // A 200 x 100 asset fits the 400 x 200 canvas exactly; scale 0.25 makes it 100 x 50.
    parameters: { assetWidth: 200, assetHeight: 100, transform: { ...structuredClone(DEFAULT_TRANSFORM), translate: { x: tx, y: 0.5 }, scale: { x: 0.25, y: 0.25 } }, ...extra },
  };
}

function env(items: StackItem[], selectedIds: string[], patch: Partial<AlignEnvironment> = {}): AlignEnvironment {
  return {
    items,
    selectedIds,
    selectedShapes: {},
    canvas,
    historyBusy: false,
    exporting: false,
    projectLoading: false,
    viewModeActive: false,
    playing: false,
    animationMode: false,
    hasProject: false,
    isAnimated: () => false,
    ...patch,
  };
}

function deps(e: AlignEnvironment, commits: { list: { id: string; parameters: Record<string, unknown> }[]; label: string }[], extra: Partial<PlacementDeps> = {}): PlacementDeps {
  return {
    environment: () => e,
    watched: () => [e.items],
    measureText: async () => null,
    commit: (list, label) => commits.push({ list, label }),
    reportError: () => {},
    ...extra,
  };
}

const tx = (p: Record<string, unknown>) => (p.transform as typeof DEFAULT_TRANSFORM).translate;

describe('availability', () => {
  const free: StackItem = { id: 'ft', kind: 'effect', type: 'translate', enabled: true, parameters: { transform: DEFAULT_TRANSFORM } };
  it.each([
    ['nothing selected', env([image('a', 0.5)], []), 'Select a layer to align.'],
    ['a locked layer', env([image('a', 0.5, {}), { ...image('b', 0.5), locked: true }], ['a', 'b']), 'Unlock every selected layer to align.'],
    ['a layer without placement', env([{ id: 'f', kind: 'effect', type: 'filter', enabled: true }], ['f']), 'Every selected layer must support canvas alignment.'],
    ['Free Transform with an image', env([image('a', 0.5), free], ['a', 'ft']), 'Select Free Transform on its own; it transforms the preceding composition.'],
    ['Solo', env([image('a', 0.5)], ['a'], { viewModeActive: true }), 'Exit Solo or View Up To before aligning to the canvas.'],
    ['an open modal edit', env([image('a', 0.5)], ['a'], { historyBusy: true }), 'Finish the current edit before aligning.'],
    ['no canvas', env([image('a', 0.5)], ['a'], { canvas: null }), 'Open a canvas before aligning.'],
    ['media not loaded', env([image('a', 0.5, { assetWidth: 0 })], ['a']), 'Load media before aligning.'],
    ['a live capture', env([image('a', 0.5, { sourceKind: 'live' })], ['a']), 'Live capture alignment is unavailable.'],
    ['a later Free Transform', env([image('a', 0.5), free], ['a']), 'A downstream layer changes this coordinate space.'],
    [
      'a later resolution change',
      env([image('a', 0.5), { id: 'r', kind: 'effect', type: 'resolution', enabled: true, parameters: { mode: 'percentage', percentage: 0.5 } }], ['a']),
      'A downstream layer changes this coordinate space.',
    ],
  ])('%s', (_name, e, reason) => {
    const a = availability(e);
    expect(a.x).toBe(reason);
    expect(a.y).toBe(reason);
    expect(a.fit).toBe(fitReason(reason));
  });

  it('counts only the downstream layers that render: a Free Transform or resolution change in a hidden group changes nothing', () => {
    const resize: StackItem = { id: 'r', kind: 'effect', type: 'resolution', enabled: true, parameters: { mode: 'percentage', percentage: 0.5 } };
    const hidden = (children: StackItem[]): StackItem => ({ id: 'g', kind: 'group', name: 'G', enabled: false, children });
    for (const later of [free, resize]) {
      expect(availability(env([image('a', 0.5), hidden([later])], ['a']))).toEqual({ x: null, y: null, fit: null });
      // The same layer in a shown group still moves the coordinate space.
      expect(availability(env([image('a', 0.5), { ...hidden([later]), enabled: true }], ['a'])).x).toBe('A downstream layer changes this coordinate space.');
    }
  });

  it('rewords the reasons for fit', () => {
    expect(fitReason('Exit Solo or View Up To before aligning to the canvas.')).toBe('Exit Solo or View Up To before fitting to the canvas.');
    expect(fitReason('Alignment requires layers in the canvas coordinate space.')).toBe('Fitting requires layers in the canvas coordinate space.');
    expect(fitReason('Unlock every selected layer to align.')).toBe('Unlock every selected layer to fit.');
  });

  it('locks only the animated axis in animation mode', () => {
    const a = availability(env([image('a', 0.5)], ['a'], { animationMode: true, hasProject: true, isAnimated: (_id, path) => path === 'transform.translate.x' }));
    expect(a.x).toBe('Edit animated position in the timeline before aligning this axis.');
    expect(a.y).toBeNull();
    expect(a.fit).toBe('Edit animated position and size in the timeline before fitting.');
  });
});

describe('AI Outpaint placement', () => {
  // The source sizes as a generation run stores them on the layer (a 200 x 100 source fits the
  // 400 x 200 canvas exactly; scale 0.25 makes it 100 x 50, centred at 200 px).
  const outpaint = (extra: Record<string, unknown> = {}): StackItem => ({
    id: 'o',
    kind: 'effect',
    type: 'ai_outpaint',
    name: 'Outpaint',
    enabled: true,
    parameters: {
      outputMode: 'image',
      assetId: 'gen',
      assetWidth: 300,
      assetHeight: 150,
      outpaintSourceWidth: 200,
      outpaintSourceHeight: 100,
      outpaintOffsetX: 50,
      outpaintOffsetY: 25,
      transform: { ...structuredClone(DEFAULT_TRANSFORM), scale: { x: 0.25, y: 0.25 } },
      lockAspect: true,
      ...extra,
    },
  });

  it('aligns by the stored source size', () => {
    const item = outpaint();
    const e = env([item], ['o']);
    expect(availability(e).x).toBeNull();
    expect(combinedBounds([item], e, canvas)).toEqual({ minX: 150, maxX: 250, minY: 75, maxY: 125 });
    const placed = alignPlacements('left', [item], e, canvas)!;
    expect(tx(placed[0]!.parameters).x).toBeCloseTo(0.5 - 150 / canvas.width, 12);
  });

  it.each([
    ['no source size yet', { outpaintSourceWidth: undefined, outpaintSourceHeight: undefined }, 'Outpaint source dimensions are required for alignment.'],
    ['a zero source width', { outpaintSourceWidth: 0 }, 'Outpaint source dimensions are required for alignment.'],
    ['canvas output', { outputMode: 'canvas' }, 'Use image output mode to align Outpaint.'],
  ])('refuses with %s', (_name, extra, reason) => {
    expect(availability(env([outpaint(extra)], ['o'])).x).toBe(reason);
  });

  it('gives the canvas-mode transform box the source size', () => {
    const box = gizmoDefinition(outpaint({ outputMode: 'canvas', outpaintSourceWidth: 100 }), canvas)!.box;
    // 100 x 100 fitted into 400 x 200: 200 x 200 px, centred.
    expect(box).toEqual({ minX: 0.25, minY: 0, maxX: 0.75, maxY: 1 });
  });
});

describe('aligning and fitting', () => {
  it('moves two layers by the same amount so that the leftmost touches the edge', async () => {
    // "a" spans 0..100 (its centre at 50 px, translate 0.125), "b" spans 150..250.
    const items = [image('a', 0.125), image('b', 0.5)];
    const commits: { list: { id: string; parameters: Record<string, unknown> }[]; label: string }[] = [];
    const e = env(items, ['a', 'b']);
    items[0]!.parameters = { ...(items[0]!.parameters as object), transform: { ...DEFAULT_TRANSFORM, translate: { x: 0.2, y: 0.5 }, scale: { x: 0.25, y: 0.25 } } };
    const out = await runPlacement('left', deps(e, commits));
    expect(out).toEqual({ kind: 'done', status: 'Align left to canvas' });
    expect(commits[0]!.label).toBe(ALIGN_LABELS.left);
    const moved = commits[0]!.list.map((p) => tx(p.parameters).x);
    expect(moved[0]! - 0.2).toBeCloseTo(moved[1]! - 0.5, 12);
    const after = combinedBounds(commits[0]!.list.map((p, i) => ({ ...items[i]!, parameters: p.parameters })), e, canvas)!;
    expect(after.minX).toBeCloseTo(0, 9);
  });

  it.each([
    // A Free Transform of a half-size composition (its box 100..300 x 50..150), at scale 0.5: 150..250.
    ['left', -0.25, 0.5, 0.5],
    ['fit', 0.5, 0.5, 2],
  ] as const)('%s moves a Free Transform of a smaller composition in that composition\'s size', async (action, x, y, scale) => {
    const free: StackItem = { id: 'ft', kind: 'effect', type: 'translate', name: 'Move', enabled: true, parameters: { transform: { ...structuredClone(DEFAULT_TRANSFORM), scale: { x: 0.5, y: 0.5 } } } };
    const commits: { list: { id: string; parameters: Record<string, unknown> }[]; label: string }[] = [];
    const e = env([free], ['ft'], { compositionRatio: () => ({ x: 0.5, y: 0.5 }) });
    const out = await runPlacement(action, deps(e, commits));
    expect(out.kind).toBe('done');
    const t = commits[0]!.list[0]!.parameters.transform as typeof DEFAULT_TRANSFORM;
    expect([t.translate.x, t.translate.y, t.scale.x]).toEqual([x, y, scale]);
  });

  it.each([
    // Half size, anchored at the top left corner: drawn 0..200 x 0..100, or mirrored about
    // that corner to -200..0 horizontally or -100..0 vertically.
    [false, false, { minX: 0, maxX: 200, minY: 0, maxY: 100 }],
    [true, false, { minX: -200, maxX: 0, minY: 0, maxY: 100 }],
    [false, true, { minX: 0, maxX: 200, minY: -100, maxY: 0 }],
  ])('measures a Free Transform with its flips (h %s, v %s)', (flipHorizontal, flipVertical, want) => {
    const transform = { ...structuredClone(DEFAULT_TRANSFORM), anchor: { x: 0, y: 0 }, scale: { x: 0.5, y: 0.5 } };
    const free: StackItem = { id: 'ft', kind: 'effect', type: 'translate', name: 'Move', enabled: true, parameters: { flipHorizontal, flipVertical, transform } };
    const b = combinedBounds([free], env([free], ['ft']), canvas)!;
    for (const k of ['minX', 'maxX', 'minY', 'maxY'] as const) expect(b[k]).toBeCloseTo(want[k], 9);
    const placed = alignPlacements('left', [free], env([free], ['ft']), canvas)!;
    const moved = placed.map((p) => (p.parameters.transform as typeof DEFAULT_TRANSFORM).translate.x);
    expect(moved).toEqual(want.minX === 0 ? [] : [expect.closeTo(0.5 - want.minX / canvas.width, 9)]);
  });

  it('aligns a turned text by where the renderer draws it: turned about its keyword anchor', async () => {
    // The 100 x 40 px block, its top left at the canvas centre, turned a quarter clockwise
    // about that corner: drawn over 160..200 x 100..200, whatever the transform's anchor.
    const transform = { ...structuredClone(DEFAULT_TRANSFORM), rotate: 90, anchor: { x: 0.5, y: 0.5 } };
    const text: StackItem = { id: 't', kind: 'effect', type: 'text', name: 'Title', enabled: true, parameters: { text: 'Hi', fontFamily: 'DejaVu Sans', fontSizePx: 64, anchor: 'topleft', transform } };
    const commits: { list: { id: string; parameters: Record<string, unknown> }[]; label: string }[] = [];
    const out = await runPlacement('left', deps(env([text], ['t']), commits, { measureText: async () => ({ width: 100, height: 40 }) }));
    expect(out.kind).toBe('done');
    expect(tx(commits[0]!.list[0]!.parameters).x).toBeCloseTo(0.5 - 160 / 400, 9);
  });

  it('aligns a turned line by the line itself', () => {
    // 100 x 100 px at 45 degrees runs straight down through (200, 100), 2 px thick: x 199..201.
    const line = { id: 'l1', kind: 'line', x: 200, y: 100, width: 100, height: 100, xUnit: 'px', yUnit: 'px', widthUnit: 'px', heightUnit: 'px', anchorX: 0.5, anchorY: 0.5, rotation: 45, strokeWidth: 2, strokeWidthUnit: 'px' };
    const layer: StackItem = { id: 'sh', kind: 'effect', type: 'shape', name: 'Shapes', enabled: true, parameters: { shapes: [line] } };
    const e = env([layer], ['sh']);
    expect(combinedBounds([layer], e, canvas)!.minX).toBeCloseTo(199, 9);
    const [placed] = alignPlacements('left', [layer], e, canvas)!;
    expect((placed!.parameters.shapes as { x: number }[])[0]!.x).toBeCloseTo(1, 9);
  });

  it('fits a shape that already spans the canvas width by centring it (a factor of 1)', async () => {
    const bar = { id: 'b1', kind: 'rectangle', x: 200, y: 40, width: 400, height: 50, xUnit: 'px', yUnit: 'px', widthUnit: 'px', heightUnit: 'px', anchorX: 0.5, anchorY: 0.5, rotation: 0 };
    const layer: StackItem = { id: 'sh', kind: 'effect', type: 'shape', name: 'Shapes', enabled: true, parameters: { shapes: [bar] } };
    const commits: { list: { id: string; parameters: Record<string, unknown> }[]; label: string }[] = [];
    const out = await runPlacement('fit', deps(env([layer], ['sh']), commits));
    expect(out).toEqual({ kind: 'done', status: 'Fit to canvas' });
    expect((commits[0]!.list[0]!.parameters.shapes as unknown[])[0]).toMatchObject({ x: 200, y: 100, width: 400, height: 50 });
  });

  it('changes nothing when the selection already touches the edge', async () => {
    const commits: never[] = [];
    const out = await runPlacement('left', deps(env([image('a', 0.125)], ['a']), commits as never));
    expect(out.status).toBe('Align left to canvas');
    expect(commits).toHaveLength(0);
  });

  it('fits to contain, then a second fit fills', async () => {
    let items = [image('a', 0.3)];
    const commits: { list: { id: string; parameters: Record<string, unknown> }[]; label: string }[] = [];
    const e = () => env(items, ['a']);
    await runPlacement('fit', { ...deps(e(), commits), environment: e });
    items = [{ ...items[0]!, parameters: commits[0]!.list[0]!.parameters }];
    const first = combinedBounds(items, e(), canvas)!;
    expect([first.minX, first.minY, first.maxX, first.maxY].map((v) => Math.round(v * 1e6) / 1e6)).toEqual([0, 0, 400, 200]);
    expect(fitMode(first, canvas)).toBe('fill');
    // A square asset: contain leaves bands on the sides, fill covers the canvas.
    items = [image('sq', 0.5, { assetWidth: 100, assetHeight: 100 })];
    const sqEnv = () => env(items, ['sq']);
    commits.length = 0;
    await runPlacement('fit', { ...deps(sqEnv(), commits), environment: sqEnv });
    items = [{ ...items[0]!, parameters: commits[0]!.list[0]!.parameters }];
    const contained = combinedBounds(items, sqEnv(), canvas)!;
    expect(contained.maxY - contained.minY).toBeCloseTo(200, 9);
    expect(contained.maxX - contained.minX).toBeCloseTo(200, 9);
    await runPlacement('fit', { ...deps(sqEnv(), commits), environment: sqEnv });
    items = [{ ...items[0]!, parameters: commits[1]!.list[0]!.parameters }];
    const filled = combinedBounds(items, sqEnv(), canvas)!;
    expect(filled.maxX - filled.minX).toBeCloseTo(400, 9);
    expect((filled.minY + filled.maxY) / 2).toBeCloseTo(100, 9);
  });

  it.each([
    // A canvas-sized picture at scale 8 spans -1400..1800 px: its left edge on the canvas edge
    // needs translate 4 and its right edge -3, both outside -2..3; at scale 4 the left edge
    // needs 2. Centring needs no move at all.
    [8, 'left', 'failed', undefined],
    [8, 'right', 'failed', undefined],
    [8, 'center-x', 'done', undefined],
    [4, 'left', 'done', 2],
  ] as const)('aligning a picture at scale %s to %s keeps the position in its range (%s)', async (scale, action, kind, x) => {
    const big = image('big', 0.5, { assetWidth: 400, assetHeight: 200 });
    (big.parameters as { transform: typeof DEFAULT_TRANSFORM }).transform.scale = { x: scale, y: scale };
    const commits: { list: { id: string; parameters: Record<string, unknown> }[]; label: string }[] = [];
    const errors: string[] = [];
    const out = await runPlacement(action, deps(env([big], ['big']), commits, { reportError: (t, d) => errors.push(`${t}|${d}`) }));
    expect(out.kind).toBe(kind);
    if (kind === 'failed') {
      expect(commits).toEqual([]);
      expect(errors).toEqual(['Selection cannot be aligned|The selection cannot be aligned within the transform limits.']);
    } else {
      expect(commits.map((c) => tx(c.list[0]!.parameters).x)).toEqual(x === undefined ? [] : [x]);
    }
  });

  it('a fit beyond the scale range changes nothing', async () => {
    const commits: never[] = [];
    const errors: string[] = [];
    const tiny = image('t', 0.5, { assetWidth: 2000, assetHeight: 1000 });
    (tiny.parameters as { transform: typeof DEFAULT_TRANSFORM }).transform.scale = { x: 0.05, y: 0.05 };
    // Fill of a 20 x 10 box on the 400 x 200 canvas needs scale 1: inside the range, so it fits.
    const ok = await runPlacement('fit', deps(env([tiny], ['t']), commits as never));
    expect(ok.kind).toBe('done');
    (tiny.parameters as { transform: typeof DEFAULT_TRANSFORM }).transform.scale = { x: 0.05, y: 0.001 };
    const out = await runPlacement('fit', deps(env([tiny], ['t']), [] as never, { reportError: (t) => errors.push(t) }));
    expect(out.kind).toBe('failed');
    expect(errors).toEqual(['Selection cannot be fitted']);
  });

  it('fits text iteratively by its measured size and is cancelled by a change meanwhile', async () => {
    const text: StackItem = {
      id: 'tx',
      kind: 'effect',
      type: 'text',
      enabled: true,
      parameters: { text: 'Hi', fontFamily: 'Sans', fontSizePx: 20, transform: structuredClone(DEFAULT_TRANSFORM) },
    };
    // The renderer's block grows a little less than linearly with the font size.
    const measureText = async (item: StackItem) => {
      const size = (item.parameters as { fontSizePx: number }).fontSizePx;
      return { width: 3 * size ** 0.98, height: 1.2 * size };
    };
    const commits: { list: { id: string; parameters: Record<string, unknown> }[]; label: string }[] = [];
    const out = await runPlacement('fit', deps(env([text], ['tx']), commits, { measureText }));
    expect(out.kind).toBe('done');
    const size = commits[0]!.list[0]!.parameters.fontSizePx as number;
    expect(Math.abs(3 * size ** 0.98 - 400)).toBeLessThanOrEqual(2);
    let n = 0;
    const cancelled = await runPlacement('fit', deps(env([text], ['tx']), [], { measureText, watched: () => [n++] }));
    expect(cancelled).toEqual({ kind: 'cancelled', status: 'Placement cancelled because the selection changed.' });
    const failed: string[] = [];
    const unmeasured = await runPlacement('left', deps(env([text], ['tx']), [], { reportError: (t, d) => failed.push(`${t}|${d}`) }));
    expect(unmeasured.status).toBe('Placement unavailable.');
    expect(failed).toEqual(['Text cannot be aligned|The renderer could not measure this text. Choose a font and nonempty text, then try again.']);
  });

  it('fills with a second fit of text that the first fitted to within the text tolerance', async () => {
    let text: StackItem = {
      id: 'tx',
      kind: 'effect',
      type: 'text',
      enabled: true,
      parameters: { text: 'Hi', fontFamily: 'Sans', fontSizePx: 20, transform: structuredClone(DEFAULT_TRANSFORM) },
    };
    // At large sizes the block comes out a little narrower: the first fit ends 1.6 px short of the width.
    const block = (size: number) => ({ width: 3 * size * (size > 100 ? 0.996 : 1), height: 1.2 * size });
    const measureText = async (item: StackItem) => block((item.parameters as { fontSizePx: number }).fontSizePx);
    const sizes: number[] = [];
    for (let press = 0; press < 2; press++) {
      const commits: { list: { id: string; parameters: Record<string, unknown> }[]; label: string }[] = [];
      expect((await runPlacement('fit', deps(env([text], ['tx']), commits, { measureText }))).kind).toBe('done');
      text = { ...text, parameters: commits[0]!.list[0]!.parameters };
      sizes.push((text.parameters as { fontSizePx: number }).fontSizePx);
    }
    const [contained, filled] = sizes.map(block);
    expect(Math.abs(contained!.width - 400)).toBeLessThanOrEqual(2);
    expect(contained!.height).toBeLessThan(200);
    expect(filled!.height).toBeGreaterThanOrEqual(200 - 2);
  });
});
