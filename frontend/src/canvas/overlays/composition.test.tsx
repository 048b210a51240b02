// @vitest-environment happy-dom
import { cleanup, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { StackItem } from '../../stores/layerStackStore';

vi.mock('../../bridge', async () => (await import('../../documents/testBridge')).testBridge);
const { compositionRatio, sizeEntering } = await import('./overlayState');
const { showOverlays } = await import('./overlayTestSupport');
const { useViewModeStore } = await import('../../stores/viewModeStore');

afterEach(() => {
  cleanup();
  useViewModeStore.setState({ mode: 'off' });
});

// A 400 x 200 source; `ft` is the Free Transform whose entering frame is asked for.
const source = { width: 400, height: 200 };
const ft: StackItem = { id: 'ft', kind: 'effect', type: 'translate', name: 'Move', enabled: true, parameters: {} };
const effect = (id: string, type: string, parameters: Record<string, unknown>, extra: Partial<StackItem> = {}): StackItem => ({
  id,
  kind: 'effect',
  type,
  enabled: true,
  parameters,
  ...extra,
});
const half = (id = 'half', extra: Partial<StackItem> = {}) => effect(id, 'resolution', { mode: 'percentage', percentage: 0.5 }, extra);
const image = (id: string, w: number, h: number, extra: Partial<StackItem> = {}) => effect(id, 'image', { assetWidth: w, assetHeight: h }, extra);
const group = (id: string, children: StackItem[], extra: Partial<StackItem> = {}): StackItem => ({ id, kind: 'group', enabled: true, children, ...extra });
const contained = (id: string, children: StackItem[], resolutionSource?: string, extra: Partial<StackItem> = {}) =>
  group(id, children, { selfContained: true, ...(resolutionSource ? { resolutionSource } : {}), ...extra });

describe('the frame a Free Transform moves', () => {
  it.each<[string, StackItem[], [number, number]]>([
    ['the source with nothing before it', [ft], [400, 200]],
    ['a half resolution before it', [half(), ft], [200, 100]],
    ['a disabled resolution counts for nothing', [half('half', { enabled: false }), ft], [400, 200]],
    ['the walk order, not the list place', [{ ...ft, order: 1 }, half('half', { order: 0 })], [200, 100]],
    ['layers ahead of the pass-through group holding it', [half(), group('g', [ft])], [200, 100]],
    ['layers ahead at every level of pass-through groups', [half(), group('g', [half('h2'), group('g2', [ft])])], [100, 50]],
    ['a pass-through group ahead passes on its size', [group('g', [half()]), ft], [200, 100]],
    ['a self-contained group ahead is placed back into the frame it entered', [contained('g', [half()]), ft], [400, 200]],
    ['an automatic self-contained group: its first media layer', [half(), contained('g', [image('i', 120, 80), ft])], [120, 80]],
    ['an automatic self-contained group without media: the frame entering it', [half(), contained('g', [ft])], [200, 100]],
    ['a self-contained group on the canvas: the source, whatever entered', [half(), contained('g', [image('i', 120, 80), ft], 'canvas')], [400, 200]],
    ['a self-contained group on its first media layer without media: the source', [half(), contained('g', [ft], 'media')], [400, 200]],
    ['media found in a nested group; disabled media skipped', [contained('g', [image('off', 50, 50, { enabled: false }), group('n', [image('i', 300, 150)]), ft])], [300, 150]],
    ['media after it sizes the group too', [contained('g', [ft, image('i', 120, 80)])], [120, 80]],
    ['layers ahead inside a self-contained group', [contained('g', [image('i', 120, 80), half(), ft])], [60, 40]],
    ['a resolution of the original size inside one', [contained('g', [image('i', 120, 80), effect('o', 'resolution', { mode: 'original', percentage: 0.25 }), ft])], [100, 50]],
    ['a pass-through group inside a self-contained one', [contained('g', [image('i', 120, 80), group('p', [half(), ft])])], [60, 40]],
  ])('%s', (_name, items, [width, height]) => {
    expect(sizeEntering(items, 'ft', source)).toEqual({ width, height });
  });

  it('answers nothing for an id outside the stack, and a ratio only when the frame is smaller than the canvas', () => {
    expect(sizeEntering([ft], 'other', source)).toBeNull();
    const canvas = { width: 400, height: 200 };
    expect(compositionRatio([half(), group('g', [ft])], 'ft', source, canvas)).toEqual({ x: 0.5, y: 0.5 });
    expect(compositionRatio([half(), contained('g', [ft], 'canvas')], 'ft', source, canvas)).toBeNull();
    // Wider than the canvas on one axis: not a smaller composition.
    expect(compositionRatio([contained('g', [image('i', 800, 100), ft])], 'ft', source, canvas)).toBeNull();
  });

  it.each([
    ['boxes the self-contained group\'s media, centred', 'off', '140,60 260,60 260,140 140,140'],
    ['boxes the whole canvas while a view mode is on', 'solo', '0,0 400,0 400,200 0,200'],
  ])('a Free Transform inside a self-contained group %s', (_name, mode, points) => {
    useViewModeStore.setState({ mode: mode as 'off' | 'solo' });
    showOverlays([contained('g', [image('i', 120, 80), ft])], ['ft']);
    const box = screen.getByTestId('transform-gizmo').querySelector('[data-role="move"]')!;
    expect(box.getAttribute('points')).toBe(points);
  });
});
