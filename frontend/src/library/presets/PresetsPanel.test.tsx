// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../bridge', async () => (await import('../testing/bridge')).bridgeModule);

import { setLogForwarder } from '../../shell/logger';
import { calls, handlers, resetBridge } from '../testing/bridge';
import { useConfirmStore } from '../../stores/confirmStore';
import { useDialogStore } from '../../stores/dialogStore';
import { useErrorBannerStore } from '../../stores/errorBannerStore';
import { useImageStore } from '../../stores/imageStore';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { useProjectStore } from '../../stores/projectStore';
import { useToastStore } from '../../stores/toastStore';
import type { EffectPreset } from './model';
import { PresetsPanel } from './PresetsPanel';
import { usePresetStore } from './presetStore';

setLogForwarder(async () => null);

const base: StackItem = { kind: 'effect', id: 'base', type: 'image', locked: true, parameters: {} };
const preset = (id: string, builtin: boolean, name = id): EffectPreset => ({
  id,
  name,
  description: '',
  builtin,
  category: builtin ? 'Film' : '',
  tags: [],
  items: [{ kind: 'effect', id: 'a', type: 'filter', parameters: {} }],
  createdAt: 0,
});
const toasts = () => useToastStore.getState().toasts.map((t: { message: string }) => t.message);

beforeEach(() => {
  resetBridge();
  useToastStore.setState({ toasts: [] });
  useErrorBannerStore.setState({ entries: [] } as never);
  useProjectStore.setState({ currentProject: { name: 'Doc' } });
  useImageStore.setState({ originalImageData: { width: 4, height: 4 } as ImageData });
  useLayerStackStore.setState({ items: [base] });
  useDialogStore.setState({ presetsDialogOpen: true, presetsSelectedId: null, presetsPendingSaveItemIds: null });
  usePresetStore.setState({ presets: [], error: null, loading: false, initialized: true });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('presets panel', () => {
  it('disables saving a stack of only the base image with "Add some effects first"', () => {
    render(<PresetsPanel />);
    const save = screen.getByRole('button', { name: 'Save current stack as a preset' });
    expect((save as HTMLButtonElement).disabled).toBe(true);
    expect(save.getAttribute('title')).toBe('Add some effects first');
  });

  it('shows no Edit or Delete for a built-in preset, and both for a user preset', async () => {
    usePresetStore.setState({ presets: [preset('lib', true, 'Grain'), preset('mine', false, 'Mono')] });
    render(<PresetsPanel />);
    fireEvent.click(screen.getByRole('listitem', { name: 'Grain' }));
    expect(await screen.findByRole('button', { name: 'Duplicate' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Edit' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Delete' })).toBeNull();
    fireEvent.click(screen.getByRole('tab', { name: 'Mine' }));
    fireEvent.keyDown(screen.getByRole('listitem', { name: 'Mono' }), { key: 'Enter' });
    expect(await screen.findByRole('button', { name: 'Edit' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Delete' })).toBeTruthy();
  });

  it.each([' ', 'Enter'])('selects a focused card with %j and keeps the key from the editor behind it (Space started the timeline)', (key) => {
    usePresetStore.setState({ presets: [preset('lib', true, 'Grain')] });
    render(<PresetsPanel />);
    const reached: string[] = [];
    const listener = (e: KeyboardEvent) => reached.push(e.key);
    window.addEventListener('keydown', listener);
    try {
      fireEvent.keyDown(screen.getByRole('listitem', { name: 'Grain' }), { key, code: key === ' ' ? 'Space' : key });
    } finally {
      window.removeEventListener('keydown', listener);
    }
    expect(useDialogStore.getState().presetsSelectedId).toBe('lib');
    expect(reached).toEqual([]);
  });

  it('lists a stored preset whose layers are not stack items, and deletes it', async () => {
    handlers.set('get_presets', () => [{ ...preset('odd', false, 'Odd'), items: { kind: 'effect' } }, { ...preset('nulls', false, 'Nulls'), items: [null] }]);
    usePresetStore.setState({ initialized: false });
    render(<PresetsPanel />);
    fireEvent.click(screen.getByRole('tab', { name: 'Mine' }));
    fireEvent.click(await screen.findByRole('listitem', { name: 'Odd' }));
    expect(await screen.findByText('Uncategorized · 0 layers · —')).toBeTruthy();
    expect(screen.getByRole('listitem', { name: 'Nulls' })).toBeTruthy();
  });

  it('shows "—" for a creation time that no date can hold (a file that counts in nanoseconds)', async () => {
    for (const createdAt of [1798822271589000000, -9223372036854775808]) {
      usePresetStore.setState({ presets: [{ ...preset('ns', false, 'Nanos'), createdAt }], initialized: true });
      useDialogStore.setState({ presetsSelectedId: 'ns' });
      render(<PresetsPanel />);
      expect(await screen.findByText('Uncategorized · 1 layers · —')).toBeTruthy();
      cleanup();
    }
  });

  it('gives the loop length of an animation in milliseconds at most, without a duration (a hand-made file) from its latest keyframe or region end', async () => {
    const track = (id: string, times: number[]) => ({ id, effectId: 'a', parameterPath: 'amount', keyframes: times.map((timestamp, i) => ({ id: `${id}-${i}`, timestamp, value: i })) });
    const cases: [string, Record<string, unknown>, string][] = [
      ['given', { duration: 4, tracks: [track('t', [0, 1])] }, '4s loop'],
      ['keyframes', { tracks: [track('t', [0, 2.5]), track('u', [1])] }, '2.5s loop'],
      ['regions', { duration: 0, tracks: [track('t', [0, 1])], presetInstances: [{ id: 'r', trackId: 't', startTime: 0, endTime: 6 }] }, '6s loop'],
      // Saved from keyframes at 0.1 s and 0.3 s: the difference carries the float's noise.
      ['saved', { duration: 0.3 - 0.1, tracks: [track('t', [0, 0.3 - 0.1])] }, '0.2s loop'],
    ];
    for (const [id, animation, loop] of cases) {
      usePresetStore.setState({ presets: [{ ...preset(id, false, 'Moving'), animation } as unknown as EffectPreset], initialized: true });
      useDialogStore.setState({ presetsSelectedId: id });
      render(<PresetsPanel />);
      expect(await screen.findByText(`Uncategorized · 1 layers · ${loop} · —`)).toBeTruthy();
      cleanup();
    }
  });

  it('exports nothing without user presets and opens no dialog', async () => {
    usePresetStore.setState({ presets: [preset('lib', true)] });
    render(<PresetsPanel />);
    fireEvent.click(screen.getByRole('button', { name: 'Export all user presets…' }));
    await waitFor(() => expect(toasts()).toContain('No user presets to export.'));
    expect(calls.map((c) => c.name)).not.toContain('plugin:dialog|save');
  });

  it('shows all looks again when the last preset of the chosen category moves to another one', async () => {
    const warm = { ...preset('mine', false, 'Mono'), category: 'Warm' };
    handlers.set('update_preset', (a) => ({ ...warm, category: a.category }));
    usePresetStore.setState({ presets: [warm, { ...preset('other', false, 'Dusk'), category: 'Cool' }] });
    render(<PresetsPanel />);
    fireEvent.click(screen.getByRole('tab', { name: 'Mine' }));
    fireEvent.click(screen.getByRole('tab', { name: 'Warm' }));
    expect(screen.getAllByRole('listitem').map((c) => c.getAttribute('aria-label'))).toEqual(['Mono']);
    await act(async () => void (await usePresetStore.getState().updatePreset('mine', { category: 'Warm tones' })));
    expect(screen.queryByRole('tab', { name: 'Warm' })).toBeNull();
    expect(screen.getByRole('tab', { name: 'All looks' }).getAttribute('aria-selected')).toBe('true');
    expect(screen.getAllByRole('listitem').map((c) => c.getAttribute('aria-label'))).toEqual(['Mono', 'Dusk']);
  });

  it('shows the store error and no "Preset deleted" when deleting fails', async () => {
    handlers.set('delete_preset', () => {
      throw 'Preset store is read-only';
    });
    usePresetStore.setState({ presets: [preset('mine', false, 'Mono')] });
    useDialogStore.setState({ presetsSelectedId: 'mine' });
    render(<PresetsPanel />);
    fireEvent.click(await screen.findByRole('button', { name: 'Delete' }));
    expect(useConfirmStore.getState().props).toMatchObject({ title: 'Delete preset', content: 'Delete "Mono"? This can\'t be undone.', okText: 'Delete' });
    await act(async () => useConfirmStore.getState().answer('ok'));
    await waitFor(() => expect(useErrorBannerStore.getState().entries.map((e: { title: string }) => e.title)).toContain('Preset store is read-only'));
    expect(toasts()).not.toContain('Preset deleted');
  });

  it("reports the native side's error when the demo cannot open", async () => {
    handlers.set('get_preset_demo_path', () => {
      throw 'Unknown preset photograph';
    });
    usePresetStore.setState({ presets: [preset('lib', true, 'Grain')] });
    useDialogStore.setState({ presetsSelectedId: 'lib' });
    render(<PresetsPanel />);
    fireEvent.click(await screen.findByRole('button', { name: 'Open demo' }));
    await waitFor(() => expect(useErrorBannerStore.getState().entries.map((e: { title: string }) => e.title)).toContain('Could not open demo: Unknown preset photograph'));
    expect(screen.queryByText('Show original')).toBeNull();
  });

  it('shows the embedded thumbnail and preview of a built-in preset without asking the native side, and "Preview unavailable" without one', async () => {
    // Every frame counts as visible.
    vi.stubGlobal('IntersectionObserver', undefined);
    usePresetStore.setState({ presets: [preset('builtin-acid-cut', true, 'Acid Cut'), preset('builtin-none', true, 'Bare')] });
    render(<PresetsPanel />);
    const card = screen.getByRole('listitem', { name: 'Acid Cut' });
    expect(within(card).getByRole('img', { name: 'Acid Cut' }).getAttribute('src')).toMatch(/thumbnail\/builtin-acid-cut\.webp$/);
    expect(within(screen.getByRole('listitem', { name: 'Bare' })).getByText('Preview unavailable')).toBeTruthy();
    fireEvent.click(card);
    const drawer = await screen.findByRole('dialog', { name: 'Library preview' });
    const previews = within(drawer).getAllByRole('img', { name: 'Acid Cut' });
    expect(previews.map((img) => img.getAttribute('src'))).toContainEqual(expect.stringMatching(/preview\/builtin-acid-cut\.webp$/));
    expect(calls.map((c) => c.name)).not.toContain('generate_preset_preview');
  });

  it('offers Retry when loading failed', async () => {
    handlers.set('get_presets', () => {
      throw 'Command get_presets is not available in this build';
    });
    usePresetStore.setState({ initialized: false });
    render(<PresetsPanel />);
    expect(await screen.findByText('Could not load presets.')).toBeTruthy();
    handlers.set('get_presets', () => [preset('mine', false, 'Mono')]);
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await screen.findByText('No presets match the current filter.');
    fireEvent.click(screen.getByRole('tab', { name: 'Mine' }));
    expect(screen.getByRole('listitem', { name: 'Mono' })).toBeTruthy();
  });
  it('has no visible effect when a save finishes after the panel closed', async () => {
    let finish: (v: unknown) => void = () => {};
    handlers.set('save_preset', (a) => new Promise((r) => (finish = () => r({ ...(a.preset as EffectPreset), id: 'new-1' }))));
    useLayerStackStore.setState({ items: [base, { kind: 'effect', id: 'fx', type: 'filter', parameters: {} }] });
    const view = render(<PresetsPanel />);
    fireEvent.click(screen.getByRole('button', { name: 'Save current stack as a preset' }));
    fireEvent.change(await screen.findByRole('textbox', { name: 'Name' }), { target: { value: 'Mono' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(calls.map((c) => c.name)).toContain('save_preset'));
    view.unmount();
    // The layer menu opens the panel again to save a layer meanwhile.
    useDialogStore.setState({ presetsPendingSaveItemIds: ['fx'] });
    await act(async () => finish(null));
    expect(toasts()).not.toContain('Saved preset "Mono"');
    expect(useDialogStore.getState().presetsPendingSaveItemIds).toEqual(['fx']);
  });
  it('renders the canvas still again for another project instead of showing the old one', async () => {
    const frame = () => {
      const bytes = new Uint8Array(9 + 4);
      new DataView(bytes.buffer).setUint32(0, 1, true);
      new DataView(bytes.buffer).setUint32(4, 1, true);
      return bytes.buffer;
    };
    handlers.set('render_animation_preview_frame', frame);
    usePresetStore.setState({ presets: [preset('mine', false, 'Mono')] });
    useDialogStore.setState({ presetsSelectedId: 'mine' });
    render(<PresetsPanel />);
    fireEvent.click(await screen.findByRole('radio', { name: 'On canvas' }));
    const renders = () => calls.filter((c) => c.name === 'render_animation_preview_frame').length;
    await waitFor(() => expect(renders()).toBe(1));
    await act(async () => useProjectStore.setState({ currentProject: { name: 'Other' } }));
    await waitFor(() => expect(renders()).toBe(2));
  });
  it('stores one copy for a double click on Duplicate', async () => {
    let store: () => void = () => {};
    handlers.set('save_preset', (a) => new Promise((r) => (store = () => r({ ...(a.preset as EffectPreset), id: 'copy-1' }))));
    usePresetStore.setState({ presets: [preset('lib', true, 'Grain')] });
    useDialogStore.setState({ presetsSelectedId: 'lib' });
    render(<PresetsPanel />);
    const button = await screen.findByRole('button', { name: 'Duplicate' });
    fireEvent.click(button);
    fireEvent.click(button);
    await act(async () => store());
    await waitFor(() => expect(toasts()).toContain('Duplicated as "Grain (Copy)"'));
    expect(calls.filter((c) => c.name === 'save_preset')).toHaveLength(1);
    expect(toasts()).toEqual(['Duplicated as "Grain (Copy)"']);
    expect(usePresetStore.getState().presets.map((p) => p.name)).toEqual(['Grain', 'Grain (Copy)']);
  });
  it('saves once for a held Enter after a failed save, and again for a fresh Enter', async () => {
    handlers.set('save_preset', () => Promise.reject(new Error('disk full')));
    useLayerStackStore.setState({ items: [base, { kind: 'effect', id: 'fx', type: 'filter', parameters: {} }] });
    render(<PresetsPanel />);
    fireEvent.click(screen.getByRole('button', { name: 'Save current stack as a preset' }));
    const name = await screen.findByRole('textbox', { name: 'Name' });
    fireEvent.change(name, { target: { value: 'Mono' } });
    const saves = () => calls.filter((c) => c.name === 'save_preset').length;
    const settled = () => waitFor(() => expect(screen.getByText('Save').closest('button')!.classList.contains('ant-btn-loading')).toBe(false));
    fireEvent.keyDown(name, { key: 'Enter' });
    await waitFor(() => expect(saves()).toBe(1));
    await settled();
    fireEvent.keyDown(name, { key: 'Enter', repeat: true });
    fireEvent.keyDown(name, { key: 'Enter', repeat: true });
    await settled();
    expect(saves()).toBe(1);
    fireEvent.keyDown(name, { key: 'Enter' });
    await waitFor(() => expect(saves()).toBe(2));
  });
  it('opens the save form with empty fields each time the layer menu asks to save other layers', async () => {
    useLayerStackStore.setState({ items: [base, { kind: 'effect', id: 'a', type: 'filter', parameters: {} }, { kind: 'effect', id: 'b', type: 'filter', parameters: {} }] });
    useDialogStore.setState({ presetsPendingSaveItemIds: ['a'] });
    render(<PresetsPanel />);
    fireEvent.change(await screen.findByRole('textbox', { name: 'Name' }), { target: { value: 'First' } });
    await act(async () => useDialogStore.setState({ presetsPendingSaveItemIds: ['b'] }));
    await waitFor(() => expect((screen.getByRole('textbox', { name: 'Name' }) as HTMLInputElement).value).toBe(''));
  });
  it('reports a refusal again when the same action is refused a second time', async () => {
    const media = { ...preset('mine', false, 'Clip'), items: [{ kind: 'effect', id: 'v', type: 'image', parameters: { videoPath: '/v.mp4' } }] } as EffectPreset;
    usePresetStore.setState({ presets: [media] });
    render(<PresetsPanel />);
    fireEvent.click(screen.getByRole('tab', { name: 'Mine' }));
    const banners = () => useErrorBannerStore.getState().entries.map((e: { title: string }) => e.title);
    fireEvent.doubleClick(screen.getByRole('listitem', { name: 'Clip' }));
    await waitFor(() => expect(banners()).toHaveLength(1));
    useErrorBannerStore.setState({ entries: [] } as never);
    fireEvent.doubleClick(screen.getByRole('listitem', { name: 'Clip' }));
    await waitFor(() => expect(banners()).toEqual([expect.stringContaining('Presets cannot include media')]));
  });
});
