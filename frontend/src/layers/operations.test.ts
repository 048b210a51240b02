import { describe, expect, it } from 'vitest';
import type { StackItem } from '../stores/layerStackStore';
import { allItems, findLayer, locate, maskOf, renumberOrders } from './model';
import { moveLayer } from './move';
import * as ops from './operations';
import { displayName, flattenRows } from './rows';

let n = 0;
const fx = (type: string, name: string, parameters: Record<string, unknown> = {}, extra: Partial<StackItem> = {}): StackItem => ({
  kind: 'effect',
  id: `e${++n}`,
  type,
  name,
  enabled: true,
  order: n,
  parameters,
  ...extra,
});
const group = (name: string, children: StackItem[], extra: Partial<StackItem> = {}): StackItem => ({
  kind: 'group',
  id: `g${++n}`,
  name,
  enabled: true,
  collapsed: false,
  children,
  ...extra,
});
const base = () => fx('image', 'Base Image', { sourceKind: 'image' }, { locked: true });
const ids = (items: StackItem[]) => items.map((i) => i.id);

describe('rows', () => {
  it('lists the last item first for bottom-to-top and in array order for top-to-bottom', () => {
    const b = base();
    const a1 = fx('filter', 'Blur');
    const a2 = fx('filter', 'Invert');
    const items = [b, a1, a2];
    expect(flattenRows(items, 'bottom-to-top').map((r) => r.id)).toEqual([a2.id, a1.id, b.id, 'root::end']);
    expect(flattenRows(items, 'top-to-bottom').map((r) => r.id)).toEqual([b.id, a1.id, a2.id, 'root::end']);
  });

  it('places mask folders after their host, inside an expanded group, with end rows', () => {
    const child = fx('filter', 'Blur');
    const maskLayer = fx('filter', 'Threshold');
    const g = group('G', [child], { mask: { id: 'm1', children: [maskLayer] } });
    const rows = flattenRows([g], 'top-to-bottom');
    expect(rows.map((r) => [r.id, r.depth])).toEqual([
      [g.id, 0],
      [child.id, 1],
      [`mask:${g.id}`, 1],
      [maskLayer.id, 2],
      [`mask:${g.id}::end`, 2],
      [`${g.id}::end`, 1],
      ['root::end', 0],
    ]);
    expect(flattenRows([g], 'top-to-bottom', [g.id]).map((r) => r.id)).not.toContain(maskLayer.id);
  });
});

describe('display names', () => {
  it.each([
    [fx('filter', 'Gaussian Blur', { effectType: 'sharpen' }), 'Sharpen'],
    [fx('filter', 'My blur', { effectType: 'sharpen' }), 'My blur'],
    [fx('filter', 'Filter', { effectType: 'invert' }), 'Invert'],
    [fx('image', 'Image', { sourceKind: 'video' }, { locked: true }), 'Base Video'],
    [fx('image', '', { sourceKind: 'live' }), 'Live Video'],
    [fx('image', 'Media', {}), 'Media'],
    [fx('image', 'Holiday', { sourceKind: 'image' }), 'Holiday'],
    [fx('surface', 'Optics', { effectType: 'motion_trails', usesTemporalFrames: true }), 'Temporal Motion Trails'],
    [fx('surface', 'Optics', { effectType: 'motion_trails' }), 'Motion Trails'],
    [fx('unknown_type', ''), 'unknown type'],
    [group('  ', []), 'Group'],
    [{ kind: 'portal', id: 'p', role: 'output' } as StackItem, 'Portal Output'],
    [{ kind: 'scene3d', id: 's', name: '', children: [{ id: 'o', kind: 'object', nodeType: 'textMesh' }] } as unknown as StackItem, '3D Text'],
    [{ kind: 'scene3d', id: 's', children: [] } as StackItem, '3D Scene'],
  ])('layer %# shows as %s', (item, name) => {
    expect(displayName(item)).toBe(name);
  });
});

describe('drag and drop', () => {
  it('a drop at the very bottom of the list never lands before the base layer', () => {
    const b = base();
    const blur = fx('filter', 'Blur', { effectType: 'blur' });
    const inv = fx('filter', 'Invert', { effectType: 'invert' });
    const items = [b, blur, inv];
    const rows = flattenRows(items, 'bottom-to-top');
    for (const over of ['root::end', b.id]) {
      const r = moveLayer(items, rows, inv.id, over, 'bottom-to-top')!;
      expect(ids(r.items)).toEqual([b.id, inv.id, blur.id]);
      expect(r.label).toBe('Reordered Invert in root');
    }
    // The base layer itself does not move.
    expect(moveLayer(items, rows, b.id, inv.id, 'bottom-to-top')).toBeNull();
  });

  it('maps display positions to array positions in both orders', () => {
    const a = fx('filter', 'A');
    const b = fx('filter', 'B');
    const c = fx('filter', 'C');
    const items = [a, b, c];
    // bottom-to-top shows C, B, A: dragging A (bottom) onto C (top) moves it up, before C.
    const up = moveLayer(items, flattenRows(items, 'bottom-to-top'), a.id, c.id, 'bottom-to-top')!;
    expect(ids(up.items)).toEqual([b.id, c.id, a.id]);
    // top-to-bottom shows A, B, C: dragging A onto C moves it down, after C.
    const down = moveLayer(items, flattenRows(items, 'top-to-bottom'), a.id, c.id, 'top-to-bottom')!;
    expect(ids(down.items)).toEqual([b.id, c.id, a.id]);
  });

  it('never drops a group into itself; moves between parents and into masks carry their labels', () => {
    const inner = fx('filter', 'Blur', { effectType: 'blur' });
    const g = group('Looks', [inner]);
    const host = fx('filter', 'Invert', { effectType: 'invert' }, { mask: { id: 'm', children: [] } });
    const items = [g, host];
    const rows = flattenRows(items, 'top-to-bottom');
    expect(moveLayer(items, rows, g.id, `${g.id}::end`, 'top-to-bottom')).toBeNull();
    expect(moveLayer(items, rows, g.id, inner.id, 'top-to-bottom')).toBeNull();
    const out = moveLayer(items, rows, inner.id, 'root::end', 'top-to-bottom')!;
    expect(out.label).toBe('Moved Blur from "Looks" to root');
    const intoMask = moveLayer(items, rows, inner.id, `mask:${host.id}::end`, 'top-to-bottom')!;
    expect(intoMask.label).toBe('Moved Blur into mask of Invert');
    expect(maskOf(findLayer(intoMask.items, host.id))!.children.map((c) => c.id)).toEqual([inner.id]);
    const grp = moveLayer(items, rows, g.id, 'root::end', 'top-to-bottom')!;
    expect(grp.label).toBe('Reordered group "Looks" in root');
  });
});

describe('operations', () => {
  it('deleting a portal input deletes its output', () => {
    const pair = ops.addPortalPair([base()], null);
    const [, input, output] = pair.items;
    expect([input.name, output.name, input.colorId]).toEqual(['Portal A Input', 'Portal A Output', 'sage']);
    expect(pair.selection).toEqual([output.id]);
    const r = ops.removeLayers(pair.items, [input.id])!;
    expect(r.items).toHaveLength(1);
    expect(r.label).toBe('Removed Portal A pair');
    const second = ops.addPortalPair(pair.items, null);
    expect(second.items.at(-1)).toMatchObject({ name: 'Portal B Output', colorId: 'slate' });
  });

  it('grouping two effects from different groups moves both into one new group at the first effect’s place', () => {
    const x = fx('filter', 'X');
    const a = fx('filter', 'A');
    const b = fx('filter', 'B');
    const items = [group('G1', [x, a]), group('G2', [b])];
    const r = ops.groupLayers(items, [b.id, a.id])!;
    expect(r.label).toBe('Grouped 2 effects');
    const g1 = r.items[0];
    expect(ids(g1.children!)).toEqual([x.id, r.selection![0]]);
    const made = findLayer(r.items, r.selection![0])!;
    expect(made).toMatchObject({ kind: 'group', name: 'Group 3', blendMode: 'normal', opacity: 1, selfContained: false, resolutionSource: 'auto' });
    expect(made.id).toMatch(/^group-\d+-[0-9a-z]{9}$/);
    expect(ids(made.children!)).toEqual([a.id, b.id]);
    expect(r.items[1].children).toEqual([]);
  });

  type MaskSetter = (items: StackItem[], hostId: string, value: never) => ops.EditResult | null;
  it.each([
    [ops.setMaskSource, 'transparent', 'image', 'Mask source → Image'],
    [ops.setMaskInterpretation, 'luminance', 'alpha', 'Mask interpretation → Alpha'],
    [ops.setMaskInvert, false, true, 'Inverted mask'],
    [ops.setMaskDisabled, false, true, 'Disabled mask'],
  ] as unknown as [MaskSetter, never, never, string][])('a mask setting set to the value it reads already records nothing (%#)', (set, same, other, label) => {
    const host = fx('filter', 'Invert', {}, { mask: { id: 'm', children: [] } });
    expect(set([host], host.id, same)).toBeNull();
    expect(set([host], host.id, other)?.label).toBe(label);
  });

  it('converting a mask with two layers yields a self-contained group and a host without a mask', () => {
    const m1 = fx('filter', 'Threshold');
    const m2 = fx('filter', 'Blur');
    const host = fx('filter', 'Invert', { effectType: 'invert' }, { mask: { id: 'mask-1', children: [m1, m2] } });
    const r = ops.convertMaskToLayer([base(), host], host.id)!;
    expect(r.label).toBe('Converted mask to layer');
    const made = r.items[1];
    expect(made).toMatchObject({ kind: 'group', name: 'Invert — was mask', selfContained: true });
    expect(ids(made.children!)).toEqual([m1.id, m2.id]);
    expect(r.items[2].id).toBe(host.id);
    expect(r.items[2].mask).toBeUndefined();
  });

  it('adds after the selection, into a selected mask folder, or at the end', () => {
    const a = fx('filter', 'A');
    const host = fx('filter', 'H', {}, { mask: { id: 'm', children: [fx('filter', 'M')] } });
    const items = [a, host];
    const effect = { type: 'filter', parameters: { effectType: 'invert' } };
    const after = ops.addEffect(items, a.id, 'bottom-to-top', effect);
    expect(after.items[1]).toMatchObject({ name: 'Filter', blendMode: 'normal', opacity: 1, order: n + 1 });
    expect(after.label).toBe('Added Filter effect');
    const inMask = ops.addEffect(items, `mask:${host.id}`, 'bottom-to-top', effect);
    expect(maskOf(inMask.items[1])!.children[1].id).toBe(inMask.selection![0]);
    const inMaskTop = ops.addEffect(items, `mask:${host.id}`, 'top-to-bottom', effect);
    expect(maskOf(inMaskTop.items[1])!.children[0].id).toBe(inMaskTop.selection![0]);
    const atEnd = ops.addEffect(items, null, 'bottom-to-top', effect);
    expect(atEnd.items.at(-1)!.id).toBe(atEnd.selection![0]);
  });

  it('switches a selected layer inside a selected group along with the group', () => {
    const child = fx('filter', 'Sharpen', { effectType: 'sharpen' });
    const g = group('Looks', [child]);
    const items = [base(), g];
    const hidden = ops.setEnabled(items, [g.id, child.id], false);
    expect(hidden?.label).toBe('Disabled 2 layers');
    expect([findLayer(hidden!.items, g.id)?.enabled, findLayer(hidden!.items, child.id)?.enabled]).toEqual([false, false]);
  });

  it('gives each operation its undo label for one and for several layers', () => {
    const b = base();
    const blur = fx('filter', 'Gaussian Blur', { effectType: 'gaussian_blur' });
    const inv = fx('filter', 'Invert', { effectType: 'invert' });
    const g = group('Looks', [fx('filter', 'Sharpen', { effectType: 'sharpen' })]);
    const items = [b, blur, inv, g];
    const label = (r: ops.EditResult | null) => r?.label;
    expect(label(ops.removeLayers(items, [blur.id]))).toBe('Removed Gaussian Blur effect');
    expect(label(ops.removeLayers(items, [blur.id, inv.id]))).toBe('Removed 2 effects');
    expect(label(ops.removeLayers(items, [b.id, inv.id]))).toBe('Removed effect');
    expect(ops.removeLayers(items, [b.id])).toBeNull();
    expect(label(ops.duplicateLayers(items, [inv.id]))).toBe('Duplicated Invert effect');
    expect(label(ops.duplicateLayers(items, [g.id]))).toBe('Duplicated group "Looks"');
    expect(label(ops.duplicateLayers(items, [blur.id, inv.id]))).toBe('Duplicated 2 effects');
    expect(label(ops.setEnabled(items, [inv.id], false))).toBe('Disabled Invert');
    expect(label(ops.setEnabled(items, [g.id], true))).toBe('Enabled group "Looks"');
    expect(label(ops.setEnabled(items, [blur.id, inv.id], false))).toBe('Disabled 2 layers');
    expect(ops.setEnabled(items, [b.id], false)).toBeNull();
    expect(label(ops.groupLayers(items, [inv.id]))).toBe('Grouped 1 effect');
    expect(label(ops.ungroup(items, g.id))).toBe('Ungrouped "Looks"');
    const rows = flattenRows(items, 'bottom-to-top');
    expect(label(moveLayer(items, rows, inv.id, blur.id, 'bottom-to-top'))).toBe('Reordered Invert in root');
    expect(label(moveLayer(items, rows, inv.id, `${g.id}::end`, 'bottom-to-top'))).toBe('Moved Invert from root to "Looks"');
    expect(label(ops.makeBaseLayer([fx('filter', 'X'), fx('image', '', { sourceKind: 'video' })], `e${n}`))).toBe('Made base video');
    expect(label(ops.setLocked(items, b.id, false))).toBe('Unlocked Base Image');
    // The row menu's "Self-contained" toggle names its step as the group panel's switch does.
    expect(label(ops.setSelfContained(items, g.id, true))).toBe('Made group "Looks" self-contained');
    expect(label(ops.setSelfContained(items, g.id, false))).toBe('Made group "Looks" pass-through');
  });

  it('duplicates right after the originals with new ids and pastes after the last selected layer', () => {
    const a = fx('filter', 'A');
    const b = fx('filter', 'B');
    const c = fx('filter', 'C');
    const items = [a, b, c];
    const dup = ops.duplicateLayers(items, [a.id, b.id])!;
    expect(dup.items.map((i) => i.name)).toEqual(['A', 'A', 'B', 'B', 'C']);
    expect(new Set(ids(dup.items)).size).toBe(5);
    const copied = ops.layersToCopy(items, [a.id]);
    const pasted = ops.pasteLayers(items, [c.id, b.id], copied)!;
    expect(pasted.items.map((i) => i.name)).toEqual(['A', 'B', 'C', 'A']);
    expect(locate(pasted.items, pasted.selection![0])!.index).toBe(3);
  });

  it('duplicates every layer of an id that a damaged record repeats, each copy in the stack', () => {
    const a = fx('filter', 'A1');
    const twin = { ...fx('filter', 'A2'), id: a.id };
    const dup = ops.duplicateLayers([a, twin], [a.id])!;
    expect(dup.items.map((i) => i.name)).toEqual(['A1', 'A2', 'A1', 'A2']);
    expect(dup.selection!.every((id) => dup.items.some((i) => i.id === id))).toBe(true);
  });

  it('a duplicated group pairs its copied portals with each other, so removing a copy leaves the originals', () => {
    const pair = ops.addPortalPair([], null).items;
    const g = group('Split', pair);
    const dup = ops.duplicateLayers([g], [g.id])!;
    const [original, copy] = dup.items;
    const pairOf = (x: StackItem) => x.children!.map((p) => p.pairId);
    expect(new Set(pairOf(copy)).size).toBe(1);
    expect(pairOf(copy)[0]).not.toBe(pairOf(original)[0]);
    const removed = ops.removeLayers(dup.items, [copy.children![0].id])!;
    expect(removed.items[0].children!.map((p) => p.id)).toEqual(pair.map((p) => p.id));
    expect(removed.items[1].children).toEqual([]);
  });

  it('a duplicated or pasted smart preset group keeps its knobs on its own copied layers', () => {
    const inside = fx('filter', 'Blur', { radius: 4 });
    const outside = fx('filter', 'Outside', { amount: 1 });
    const knob = (childEffectId: string) => ({ kind: 'param', childEffectId, parameterPath: 'radius', scale: 1, offset: 0 });
    const smart = group('Look', [inside], { macro: { surfaced: [{ id: 'k1', label: 'Radius', value: 4, control: { kind: 'float' }, targets: [knob(inside.id), knob(outside.id)] }] } });
    const targetsOf = (g: StackItem) => (g.macro as { surfaced: { targets: { childEffectId: string }[] }[] }).surfaced[0].targets.map((t) => t.childEffectId);
    const dup = ops.duplicateLayers([smart, outside], [smart.id])!;
    const pasted = ops.pasteLayers([smart, outside], [outside.id], ops.layersToCopy([smart, outside], [smart.id]))!;
    for (const copy of [dup.items[1], pasted.items[2]]) {
      expect(copy.kind).toBe('group');
      expect(targetsOf(copy)).toEqual([copy.children![0].id, outside.id]);
    }
    expect(targetsOf(smart)).toEqual([inside.id, outside.id]);
  });

  it('converting the base layer\'s mask keeps the base layer first', () => {
    const m = fx('filter', 'Threshold');
    const b = { ...base(), mask: { id: 'mask-b', children: [m] } };
    const r = ops.convertMaskToLayer([b, fx('filter', 'X')], b.id)!;
    expect(r.items[0].id).toBe(b.id);
    expect(r.items[0].mask).toBeUndefined();
    expect(r.items[1]).toMatchObject({ kind: 'group', name: 'Base Image — was mask' });
    expect(ids(r.items[1].children!)).toEqual([m.id]);
  });

  it('mask edits carry their labels', () => {
    const host = fx('filter', 'H');
    const added = ops.addMask([host], host.id)!;
    expect(maskOf(added.items[0])).toMatchObject({ interpretation: 'luminance', output: { semantic: 'opacity' }, invert: false, disabled: false, children: [] });
    const items = added.items;
    expect(ops.setMaskInterpretation(items, host.id, 'alpha')!.label).toBe('Mask interpretation → Alpha');
    expect(ops.setMaskSource(items, host.id, 'image')!.label).toBe('Mask source → Image');
    expect(ops.setMaskInvert(items, host.id, true)!.label).toBe('Inverted mask');
    expect(ops.setMaskDisabled(ops.setMaskDisabled(items, host.id, true)!.items, host.id, false)!.label).toBe('Enabled mask');
    expect(ops.deleteMask(items, host.id)!.items[0].mask).toBeUndefined();
  });
});

describe('portal pairs through copies and removals', () => {
  // Pair id to the roles of its portals, wherever they are in the tree.
  const pairsOf = (items: StackItem[]) => {
    const pairs = new Map<string, string[]>();
    for (const p of allItems(items)) if (p.kind === 'portal') pairs.set(String(p.pairId), [...(pairs.get(String(p.pairId)) ?? []), String(p.role)].sort());
    return [...pairs.values()];
  };
  const whole = ['input', 'output'];

  it('duplicating an input with the group that holds its output copies each portal once', () => {
    const [input, output] = ops.addPortalPair([], null).items;
    const g = group('G', [fx('filter', 'A'), output]);
    const dup = ops.duplicateLayers([input, g], [input.id, g.id])!;
    expect(pairsOf(dup.items)).toEqual([whole, whole]);
    expect(dup.items.map((i) => i.kind)).toEqual(['portal', 'portal', 'group', 'group']);
    expect(dup.items[2].children!.map((c) => c.id)).toEqual(g.children!.map((c) => c.id));
  });

  it('duplicating a group or masked layer that holds one portal copies its partner too, and the step names the group', () => {
    const [input, output] = ops.addPortalPair([], null).items;
    const g = group('G', [fx('filter', 'A'), output]);
    const dup = ops.duplicateLayers([input, g], [g.id])!;
    expect(pairsOf(dup.items)).toEqual([whole, whole]);
    expect(dup.items.map((i) => i.kind)).toEqual(['portal', 'portal', 'group', 'group']);
    expect(dup.label).toBe('Duplicated group "G"');
    const host = fx('filter', 'H', {}, { mask: { id: 'm', children: [input] } });
    expect(pairsOf(ops.duplicateLayers([host, output], [host.id])!.items)).toEqual([whole, whole]);
  });

  it.each([
    ['the input', 'output'],
    ['the output', 'input'],
  ])('duplicating %s of a pair whose %s is locked copies the whole pair', (_, lockedRole) => {
    const pair = ops.addPortalPair([], null).items.map((p) => (p.role === lockedRole ? { ...p, locked: true } : p));
    const chosen = pair.find((p) => p.role !== lockedRole)!;
    const dup = ops.duplicateLayers(pair, [chosen.id])!;
    expect(pairsOf(dup.items)).toEqual([whole, whole]);
    // The originals stay as they were.
    expect(dup.items.filter((i) => pair.some((p) => p.id === i.id))).toEqual(pair);
  });

  it('a pasted mask leaves out a portal whose partner is outside the copied mask', () => {
    const [input, output] = ops.addPortalPair([], null).items;
    const host = fx('filter', 'H', {}, { mask: { id: 'm1', children: [fx('filter', 'M'), group('G', [input])] } });
    const other = fx('filter', 'O');
    const items = [host, output, other];
    const pasted = ops.pasteMask(items, other.id, maskOf(host)!)!;
    expect(pairsOf(pasted.items)).toEqual([whole]);
    const copy = maskOf(findLayer(pasted.items, other.id))!;
    expect(allItems(copy.children).map((i) => i.kind)).toEqual(['effect', 'group']);
    expect(findLayer(pasted.items, host.id)).toBe(host);
  });

  it('a pasted mask pairs its portals with each other, so deleting them leaves the copied mask whole', () => {
    const pair = ops.addPortalPair([], null).items;
    const host = fx('filter', 'H', {}, { mask: { id: 'm1', children: [fx('filter', 'M'), ...pair] } });
    const other = fx('filter', 'O');
    const pasted = ops.pasteMask([host, other], other.id, maskOf(host)!)!;
    expect(pairsOf(pasted.items)).toEqual([whole, whole]);
    const pastedInput = maskOf(pasted.items[1])!.children.find((c) => c.role === 'input')!;
    const removed = ops.removeLayers(pasted.items, [pastedInput.id])!;
    expect(maskOf(removed.items[0])!.children.map((c) => c.id)).toEqual(maskOf(host)!.children.map((c) => c.id));
    expect(maskOf(removed.items[1])!.children.map((c) => c.name)).toEqual(['M']);
  });

  it('a group, masked layer or mask leaves the stack with the partners of the portals inside it, and a cut of it pastes whole pairs', () => {
    const cases: [string, (input: StackItem) => StackItem, (items: StackItem[], holder: StackItem) => ops.EditResult | null, string[]][] = [
      ['group', (input) => group('G', [input]), (items, g) => ops.removeLayers(items, [g.id]), ['A']],
      ['masked layer', (input) => fx('filter', 'H', {}, { mask: { id: 'm', children: [input] } }), (items, h) => ops.removeLayers(items, [h.id]), ['A']],
      ['mask', (input) => fx('filter', 'H', {}, { mask: { id: 'm', children: [input] } }), (items, h) => ops.deleteMask(items, h.id), ['A', 'H']],
      ['ungrouped group’s mask', (input) => group('G', [fx('filter', 'C')], { mask: { id: 'm', children: [input] } }), (items, g) => ops.ungroup(items, g.id), ['A', 'C']],
    ];
    for (const [what, holding, remove, left] of cases) {
      const [input, output] = ops.addPortalPair([], null).items;
      const holder = holding(input);
      const items = [fx('filter', 'A'), holder, output];
      const removed = remove(items, holder)!;
      expect(allItems(removed.items).map((i) => i.name), what).toEqual(left);
      const copied = ops.layersToCopy(items, [holder.id]);
      const pasted = ops.pasteLayers(removed.items, [], copied)!;
      expect(pairsOf(pasted.items), what).toEqual([whole]);
    }
  });

  it('a partner taken along brings the partners of the portals in its own mask, for a removal, a copy and a duplicate', () => {
    // The edit reaches A's input; A's output comes as its partner and holds B's input in its
    // mask, so B's output has to come too.
    const cases: [string, (aInput: StackItem) => StackItem, (items: StackItem[], holder: StackItem) => ops.EditResult | null, string[]][] = [
      ['portal', (input) => input, (items, p) => ops.removeLayers(items, [p.id]), ['A']],
      ['group', (input) => group('G', [input]), (items, g) => ops.removeLayers(items, [g.id]), ['A']],
      ['mask', (input) => fx('filter', 'H', {}, { mask: { id: 'm', children: [input] } }), (items, h) => ops.deleteMask(items, h.id), ['A', 'H']],
      ['ungrouped group’s mask', (input) => group('G', [fx('filter', 'C')], { mask: { id: 'm', children: [input] } }), (items, g) => ops.ungroup(items, g.id), ['A', 'C']],
    ];
    for (const [what, holding, remove, left] of cases) {
      const [aInput, aOutput] = ops.addPortalPair([], null).items;
      const [bInput, bOutput] = ops.addPortalPair([], null).items;
      const holder = holding(aInput);
      const items = [fx('filter', 'A'), holder, { ...aOutput, mask: { id: 'mb', children: [bInput] } }, bOutput];
      expect(allItems(remove(items, holder)!.items).map((i) => i.name), what).toEqual(left);
      expect(pairsOf(ops.duplicateLayers(items, [holder.id])!.items), what).toEqual([whole, whole, whole, whole]);
      const copied = ops.layersToCopy(items, [holder.id]);
      expect(pairsOf(ops.pasteLayers([], [], copied)!.items), what).toEqual([whole, whole]);
    }
  });
});

describe('3D scenes through copies', () => {
  // A camera, a material, an object on that material and a relief of the object by a field.
  const scene = (): StackItem =>
    ({
      kind: 'scene3d',
      id: 'scene',
      name: '3D Model',
      enabled: true,
      order: 0,
      cameraId: 'cam',
      children: [
        { id: 'cam', kind: 'camera', nodeType: 'orbitCamera', name: 'Camera', enabled: true, order: 0, parameters: { yaw: 0 } },
        { id: 'mat', kind: 'material', nodeType: 'pbrMaterial', name: 'Material', enabled: true, order: 1, parameters: {} },
        { id: 'obj', kind: 'object', nodeType: 'primitiveMesh', name: 'Cube', enabled: true, order: 2, parameters: { materialId: 'mat', primitive: 'cube' } },
        { id: 'fld', kind: 'field', nodeType: 'imageField', name: 'Image Field', enabled: true, order: 3, parameters: { source: 'input' } },
        { id: 'rel', kind: 'operator', nodeType: 'flowWarp', name: 'Field Relief', enabled: true, order: 4, parameters: { target: 'obj', fieldId: 'fld', mode: 'normal' } },
      ],
    }) as unknown as StackItem;
  const nodeIds = (items: StackItem[]) => items.flatMap((i) => (i.children ?? []).map((n) => n.id));

  it.each([
    ['duplicated', (items: StackItem[]) => ops.duplicateLayers(items, ['scene'])!],
    ['copied and pasted', (items: StackItem[]) => ops.pasteLayers(items, [], ops.layersToCopy(items, ['scene']))!],
  ])('a %s scene has nodes of its own, and its camera, material and relief references follow them', (_, copy) => {
    const original = scene();
    const result = copy([original]);
    const made = result.items.find((i) => i.id !== 'scene')!;
    const ids = nodeIds(result.items);
    expect(new Set(ids).size).toBe(ids.length);
    const byName = Object.fromEntries((made.children ?? []).map((n) => [n.name, n]));
    expect(byName['Camera']!.id).toMatch(/^orbitCamera-/);
    expect((made as unknown as { cameraId: string }).cameraId).toBe(byName['Camera']!.id);
    expect(byName['Cube']!.parameters).toMatchObject({ materialId: byName['Material']!.id, primitive: 'cube' });
    expect(byName['Field Relief']!.parameters).toMatchObject({ target: byName['Cube']!.id, fieldId: byName['Image Field']!.id, mode: 'normal' });
    // The original keeps its own.
    expect(nodeIds([original])).toEqual(['cam', 'mat', 'obj', 'fld', 'rel']);
  });
});

describe('render order', () => {
  it('renumbers each list by array position, so a layer placed between two renders between them', () => {
    const a = fx('filter', 'A', {}, { order: 0 });
    const b = fx('filter', 'B', {}, { order: 1 });
    const inner = fx('filter', 'I', {}, { order: 7 });
    const g = group('G', [inner], { order: 2 });
    const added = ops.addEffect([a, b, g], a.id, 'bottom-to-top', { type: 'filter', parameters: {} });
    expect(added.items[1].order).toBe(8);
    const items = renumberOrders(added.items);
    expect(items.map((i) => i.order)).toEqual([0, 1, 2, 3]);
    expect(items[3].children![0].order).toBe(0);
    // Lists already in order are kept as they are.
    expect(renumberOrders(items)).toBe(items);
    expect(items[0]).toBe(a);
  });
});

describe('reset', () => {
  it('resets a group’s effects to their defaults for their sub-effect, keeping media, as one step', async () => {
    const { resetLayers } = await import('./actions');
    const { useLayerStackStore } = await import('../stores/layerStackStore');
    const t = fx('filter', 'Threshold', { effectType: 'threshold', threshold: 3 });
    const img = fx('image', 'Photo', { sourceKind: 'image', assetId: 'asset-1', lockAspect: true });
    useLayerStackStore.setState({ items: [group('G', [t, img])] });
    expect(resetLayers([useLayerStackStore.getState().items[0].id])).toBe(true);
    const [rt, ri] = useLayerStackStore.getState().items[0].children!;
    expect(rt.parameters).toMatchObject({ effectType: 'threshold', threshold: 128 });
    expect(ri.parameters).toMatchObject({ sourceKind: 'image', assetId: 'asset-1' });
  }, 30000); // its first import loads the editor's stores and effect catalogue

  it('resets a layer and a layer of its mask together, the mask layer selected first', async () => {
    const { resetLayers } = await import('./actions');
    const { useLayerStackStore } = await import('../stores/layerStackStore');
    const inner = fx('filter', 'Inner', { effectType: 'threshold', threshold: 5 });
    const host = fx('filter', 'Host', { effectType: 'threshold', threshold: 3 }, { mask: { id: 'm1', children: [inner] } });
    useLayerStackStore.setState({ items: [host] });
    expect(resetLayers([inner.id, host.id])).toBe(true);
    const [h] = useLayerStackStore.getState().items;
    expect(h.parameters).toMatchObject({ threshold: 128 });
    expect(maskOf(h)!.children[0].parameters).toMatchObject({ threshold: 128 });
  });

  // The menu's "Reset" of a 3D scene and of the locked base layer (whose own menu offers it);
  // a media layer keeps what it shows: its image, or its video with the clip's timing.
  it.each([
    ['the locked base layer', () => fx('image', 'Base Image', { sourceKind: 'image', assetId: 'a1', assetWidth: 64, lockAspect: true, transform: { translate: { x: 0.2, y: 0.5 } } }, { locked: true }), 'Reset Base Image'],
    ['a video layer', () => fx('image', 'Clip', { sourceKind: 'video', videoId: 'v1', videoPath: '/m/clip.mp4', trimInFrame: 12, clipEndTime: 4, lockAspect: true }), 'Reset Clip'],
  ])('resets %s to its defaults, keeping its media', async (_, make, label) => {
    const { resetLayers } = await import('./actions');
    const { useLayerStackStore } = await import('../stores/layerStackStore');
    const { useHistoryStore } = await import('../history/historyStore');
    const { mediaResetParameters } = await import('../components/effects/media/mediaReset');
    const { newEffectParameters } = await import('../components/effects/layerEdits');
    const layer = make();
    const before = layer.parameters as Record<string, unknown>;
    useLayerStackStore.setState({ items: [layer] });
    useHistoryStore.getState().resetHistory();
    expect(resetLayers([layer.id])).toBe(true);
    const [after] = useLayerStackStore.getState().items;
    expect(after.locked).toBe(layer.locked);
    expect(after.parameters).toEqual(mediaResetParameters(before, newEffectParameters('image', before.sourceKind as string, { sourceKind: before.sourceKind })));
    expect(after.parameters).toMatchObject({ lockAspect: false, ...Object.fromEntries(Object.entries(before).filter(([k]) => k !== 'lockAspect' && k !== 'transform')) });
    expect(useHistoryStore.getState().current?.label).toBe(label);
  }, 30000);

  it('resets a 3D scene to the scene it was made as', async () => {
    const { resetLayers } = await import('./actions');
    const { useLayerStackStore } = await import('../stores/layerStackStore');
    const { useHistoryStore } = await import('../history/historyStore');
    const { addPrimitiveScene } = await import('../components/effects/scene3d/addScene');
    useLayerStackStore.setState({ items: [], selectedEffectIds: [], selectedEffectId: null });
    const made = structuredClone(addPrimitiveScene('torus'));
    const moved = {
      ...made,
      render: { ...(made.render as object), exposure: 2 },
      environment: { ...(made.environment as object), background: 'solid', groundShadowEnabled: false },
      children: made.children!.map((c) => ({ ...c, parameters: { ...(c.parameters as object), yaw: 40, roughness: 0.9, scale: 3 } })),
    } as StackItem;
    useLayerStackStore.setState({ items: [moved] });
    useHistoryStore.getState().resetHistory();
    expect(resetLayers([made.id])).toBe(true);
    expect(useLayerStackStore.getState().items[0]).toEqual(made);
    expect(useHistoryStore.getState().current?.label).toBe('Reset 3D Model');
    // At its defaults already: nothing to reset.
    expect(resetLayers([made.id])).toBe(false);
  }, 30000);

  it('resets the 3D scenes inside a group, as well as its effects', async () => {
    const { resetLayers } = await import('./actions');
    const { useLayerStackStore } = await import('../stores/layerStackStore');
    const { useHistoryStore } = await import('../history/historyStore');
    const { addPrimitiveScene } = await import('../components/effects/scene3d/addScene');
    useLayerStackStore.setState({ items: [], selectedEffectIds: [], selectedEffectId: null });
    const made = structuredClone(addPrimitiveScene('torus'));
    const moved = { ...made, render: { ...(made.render as object), exposure: 2 } } as StackItem;
    const g = group('Scenes', [moved]);
    useLayerStackStore.setState({ items: [g] });
    useHistoryStore.getState().resetHistory();
    expect(resetLayers([g.id])).toBe(true);
    expect(useLayerStackStore.getState().items[0].children![0]).toEqual(made);
    expect(useHistoryStore.getState().current?.label).toBe('Reset 3D Model');
  }, 30000);

  it('a second reset of effects already at their defaults records no step and keeps Redo', async () => {
    const { resetLayers } = await import('./actions');
    const { useLayerStackStore } = await import('../stores/layerStackStore');
    const { useHistoryStore } = await import('../history/historyStore');
    const t = fx('filter', 'Threshold', { effectType: 'threshold', threshold: 3 });
    useLayerStackStore.setState({ items: [group('G', [t])] });
    const history = useHistoryStore.getState();
    history.resetHistory();
    expect(resetLayers([t.id])).toBe(true);
    history.capture({ ...useHistoryStore.getState().current!.snapshot }, 'Later edit');
    await useHistoryStore.getState().undo();
    expect(useHistoryStore.getState().canRedo).toBe(true);
    for (const ids of [[t.id], [useLayerStackStore.getState().items[0].id]]) expect(resetLayers(ids)).toBe(false);
    expect(useHistoryStore.getState().current?.label).toBe('Reset Threshold');
    expect(useHistoryStore.getState().canRedo).toBe(true);
  }, 30000);
});

describe('media of layers', () => {
  it.each([
    [{ videoFilename: 'take.mp4', videoPath: '/m/other.mp4' }, 'take.mp4'],
    [{ videoPath: '/m/AC\\DC/live\\1.mp4' }, 'live\\1.mp4'],
    [{ videoPath: 'C:\\m\\clip.mp4' }, 'clip.mp4'],
  ])('a video layer with %o is named %s', (fields, name) => {
    const layer = fx('image', 'Clip', { sourceKind: 'video', videoId: 'v1', ...fields });
    expect(ops.mediaOfLayers([layer])).toEqual([{ kind: 'video', id: 'v1', name }]);
  });
});

describe('operations over a large selection', () => {
  // Every walk of the stack reads the id of each layer it passes, so the reads count the work.
  let reads = 0;
  const counted = (list: StackItem[]): StackItem[] => {
    for (const item of allItems(list)) {
      const id = item.id;
      Object.defineProperty(item, 'id', { get: () => ((reads += 1), id), enumerable: true, configurable: true });
    }
    return list;
  };
  const flat = () => Array.from({ length: 300 }, (_, i) => fx('filter', `L${i}`));
  // 50 groups of five layers, each layer with a one-layer mask: 550 items.
  const nested = () =>
    Array.from({ length: 50 }, (_, g) =>
      group(`G${g}`, Array.from({ length: 5 }, (_, i) => fx('filter', `L${g}.${i}`, {}, { mask: { id: `m${g}.${i}`, children: [fx('filter', 'M')] } }))),
    );
  const every = (items: StackItem[]) => allItems(items).map((i) => i.id);
  const groups = (items: StackItem[]) => items.map((g) => g.id);
  const masked = (items: StackItem[]) => items.flatMap((g) => ids(g.children!));
  it.each([
    ['every layer of a flat stack', flat, every, ids, () => []],
    ['every layer of nested groups with masks', nested, every, groups, () => []],
    ['the masked layers of nested groups with their mask layers', nested, (items: StackItem[]) => every(items).filter((id) => !id.startsWith('g')), masked, groups],
  ])('picking %s reads each layer a few times, not once per pair', (_what, build, select, picked, left) => {
    const items = counted(build());
    const selection = select(items);
    const bound = 20 * allItems(items).length;
    const runs: [(out: StackItem[]) => string[], () => StackItem[], string[]][] = [
      [ids, () => ops.selectedInStackOrder(items, selection), picked(items)],
      [ids, () => ops.layersToCopy(items, selection), picked(items)],
      [every, () => ops.removeLayers(items, selection)!.items, left(items)],
    ];
    for (const [read, run, expected] of runs) {
      reads = 0;
      const out = run();
      expect(reads).toBeLessThan(bound);
      expect(read(out)).toEqual(expected);
    }
  });
});
