import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn(async (_name: string, _args?: unknown): Promise<unknown> => null);
vi.mock('../bridge', () => ({ invoke: (name: string, args: unknown) => invoke(name, args), listen: async () => () => {} }));

import { useHistoryStore } from '../history/historyStore';
import { getCommand, isCommandEnabled, runCommand, useCommandRegistry } from '../shell/commands';
import { clearLogRing, recentLogRecords, setLogForwarder } from '../shell/logger';
import { useImageStore } from '../stores/imageStore';
import { useLayerStackStore } from '../stores/layerStackStore';
import { loadSettings, useSettingsStore } from '../stores/settingsStore';
import { useTimelineStore } from '../stores/timelineStore';
import { addEndpoint, newEffectParameters } from './addEndpoint';
import { installEffectsMenu } from './effectsMenu';
import { FLAT_LEAVES, menuLeaves, resolveEndpoint, type MenuFolderNode } from './catalogue';

setLogForwarder(async () => null);

beforeEach(() => {
  useLayerStackStore.setState({ items: [], selectedEffectId: null, selectedEffectIds: [] });
  useSettingsStore.setState({ favoriteEffectEndpointIds: [], recentEffectEndpointIds: [] });
  invoke.mockClear();
  clearLogRing();
});
afterEach(() => useImageStore.setState({ originalImageData: null }));

describe('a new resolution layer', () => {
  // The preview is rendered at its scale; the layer stores its size in full-scale pixels.
  it.each([
    ['before any render', null, 1, { width: 1000, height: 500 }],
    ['of a half-scale preview', { width: 500, height: 250 }, 0.5, { width: 1000, height: 500 }],
    ['of a half-scale preview of an 800 x 800 output', { width: 400, height: 400 }, 0.5, { width: 800, height: 800 }],
  ])('starts at the current output size %s', (_name, preview, previewScale, size) => {
    useImageStore.setState({ originalDimensions: { width: 1000, height: 500 }, previewOutputDimensions: preview, previewScale });
    expect(newEffectParameters(resolveEndpoint('resolution')!)).toMatchObject(size);
  });
});

describe('effects menu', () => {
  it('installs the mode’s tree and registers every endpoint leaf as a command enabled only with an image', async () => {
    expect(await installEffectsMenu(false)).toBe(true);
    const still = invoke.mock.calls[0][1] as { tree: MenuFolderNode[] };
    expect(invoke.mock.calls[0][0]).toBe('install_effects_menu');
    expect(still.tree.map((n) => n.id)).not.toContain('fx.taxonomy.temporal');
    const installed = recentLogRecords().find((r) => r.message === 'effects menu installed')!;
    expect(installed.fields).toMatchObject({ rootCount: 12, leafCount: menuLeaves(still.tree).length });

    await installEffectsMenu(true);
    const animated = invoke.mock.calls[1][1] as { tree: MenuFolderNode[] };
    const temporal = animated.tree.find((n) => n.id === 'fx.taxonomy.temporal')!;
    const leaves = menuLeaves(animated.tree).filter((l) => 'endpointId' in l);
    expect(menuLeaves([temporal]).every((l) => l.id.startsWith('fx.taxonomy.temporal.'))).toBe(true);
    for (const leaf of leaves) expect(getCommand(leaf.id), leaf.id).toBeDefined();
    const invert = getCommand('fx.taxonomy.layer.filter.functional.filter.invert')!;
    expect(invert.menuPath).toEqual(['Effects', 'Layer', 'Filter', 'Functional', 'Invert']);
    expect(isCommandEnabled(invert)).toBe(false);
    useImageStore.setState({ originalImageData: { width: 1, height: 1 } as ImageData });
    expect(isCommandEnabled(invert)).toBe(true);
    expect(await runCommand(invert.id)).toBe(true);
    expect(useLayerStackStore.getState().items[0]).toMatchObject({ type: 'filter', parameters: { effectType: 'invert' } });
  });

  it('logs a failed install and keeps the leaf commands', async () => {
    invoke.mockRejectedValueOnce('unknown command');
    useCommandRegistry.setState({ commands: new Map(), version: 0 });
    expect(await installEffectsMenu(false)).toBe(false);
    expect(recentLogRecords().map((r) => r.message)).toContain('install_effects_menu failed');
    expect(getCommand('fx.taxonomy.layer.filter.blur.filter.blur')).toBeDefined();
  });
});

describe('adding endpoints', () => {
  it('adds the endpoint with its sub-effect and patch, as one undo step, and records it as recent', () => {
    useHistoryStore.getState().resetHistory();
    expect(addEndpoint('texture.dither.ordered')).toBe(true);
    const [layer] = useLayerStackStore.getState().items;
    expect(layer).toMatchObject({ type: 'texture', name: 'Texture', parameters: { effectType: 'dither', method: 'ordered' } });
    expect(useLayerStackStore.getState().selectedEffectId).toBe(layer.id);
    expect(useHistoryStore.getState().current?.label).toBe('Added Texture effect');
    expect(useSettingsStore.getState().recentEffectEndpointIds).toEqual(['texture.dither.ordered']);
  });

  it('keeps temporal endpoints out of the recent list outside animation mode', () => {
    useTimelineStore.setState({ isAnimationMode: false });
    addEndpoint('temporal.frame_echo');
    expect(useSettingsStore.getState().recentEffectEndpointIds).toEqual([]);
    useTimelineStore.setState({ isAnimationMode: true });
    addEndpoint('temporal.frame_echo');
    expect(useSettingsStore.getState().recentEffectEndpointIds).toEqual(['temporal.frame_echo']);
    useTimelineStore.setState({ isAnimationMode: false });
  });

  it('drops unknown and hidden stored favourites on load', () => {
    const loaded = loadSettings({ favoriteEffectEndpointIds: ['filter.invert', 'filter.gone', 'surface.liquid_chrome', 'filter.invert'] });
    expect(loaded.favoriteEffectEndpointIds).toEqual(['filter.invert']);
    const many = FLAT_LEAVES.filter((l) => l.entry.kind === 'effect' && !l.entry.visibility).map((l) => l.entry.id);
    expect(loadSettings({ recentEffectEndpointIds: many }).recentEffectEndpointIds).toHaveLength(12);
  });
});
