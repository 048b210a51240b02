// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../../bridge', async () => (await import('../../../documents/testBridge')).testBridge);
const { handlers, calls } = await import('../../../documents/testBridge');
const { resetPanelTestState } = await import('../panelTesting');
const { useLayerStackStore } = await import('../../../stores/layerStackStore');
const { useErrorBannerStore } = await import('../../../stores/errorBannerStore');
const { useToastStore } = await import('../../../stores/toastStore');
const { EffectPanelHost } = await import('../EffectPanelHost');
const { newEffectParameters } = await import('../layerEdits');
const { cubeSizeText, shortenPath } = await import('./LutPanel');

function show(parameters: Record<string, unknown>) {
  const item = { id: 'L', kind: 'effect', type: 'lut', name: 'LUT', enabled: true, opacity: 1, blendMode: 'normal', parameters } as const;
  useLayerStackStore.setState({ items: [item], selectedEffectIds: ['L'], selectedEffectId: 'L' });
  return render(<EffectPanelHost />);
}
const params = () => useLayerStackStore.getState().items[0]!.parameters as Record<string, unknown>;
const loaded = { preset: 'custom', customPath: '/luts/warm.cube', customInfo: { title: 'Warm', size: 33, kind: '3D' }, strength: 1 };

beforeEach(() => {
  resetPanelTestState();
  handlers.clear();
  calls.length = 0;
});
afterEach(cleanup);

describe('LUT panel', () => {
  it.each([
    [{ title: null, size: 1024, kind: '1D' as const }, '1D · 1024 entries'],
    [{ title: 'x', size: 33, kind: '3D' as const }, '33×33×33 cube'],
  ])('describes %j as %s', (info, text) => expect(cubeSizeText(info)).toBe(text));

  it('shortens a long path to 60 characters around "…"', () => {
    const long = `/home/user/${'a'.repeat(80)}/look.cube`;
    const short = shortenPath(long);
    expect(short).toHaveLength(60);
    expect(short.startsWith('/home/user/')).toBe(true);
    expect(short.endsWith('/look.cube')).toBe(true);
    expect(short).toContain('…');
    expect(shortenPath('/a.cube')).toBe('/a.cube');
    // A cut at a character of two UTF-16 units keeps it whole.
    const emoji = `/${'🎞'.repeat(80)}/look.cube`;
    const shortEmoji = shortenPath(emoji);
    expect(Array.from(shortEmoji)).toHaveLength(60);
    expect(shortEmoji).not.toMatch(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/);
  });

  it('starts from the film look without a file', () => {
    expect(newEffectParameters('lut')).toMatchObject({ preset: 'kodakPortra400', customPath: null, customInfo: null, strength: 1 });
  });

  it('changes nothing when the dialog is cancelled', async () => {
    handlers.set('plugin:dialog|open', () => null);
    show({ preset: 'custom', customPath: null, customInfo: null, strength: 1 });
    fireEvent.click(screen.getByRole('button', { name: 'Choose a .cube file…' }));
    await waitFor(() => expect(calls.some((c) => c.name === 'plugin:dialog|open')).toBe(true));
    expect(calls.some((c) => c.name === 'probe_cube_file')).toBe(false);
    expect(params()).toEqual({ preset: 'custom', customPath: null, customInfo: null, strength: 1 });
  });

  it('loads a probed file and describes it', async () => {
    handlers.set('plugin:dialog|open', () => '/luts/warm.cube');
    handlers.set('probe_cube_file', ({ path }) => ({ path, title: 'Warm', size: 33, kind: '3D' }));
    show({ preset: 'custom', customPath: null, customInfo: null, strength: 1 });
    fireEvent.click(screen.getByRole('button', { name: 'Choose a .cube file…' }));
    await screen.findByText('33×33×33 cube');
    expect(params()).toMatchObject(loaded);
    expect(calls.find((c) => c.name === 'plugin:dialog|open')!.args).toEqual({
      options: { title: 'Choose a LUT file', multiple: false, filters: [{ name: 'LUT files', extensions: ['cube', 'CUBE'] }] },
    });
    expect(screen.getByRole('button', { name: 'Choose a different LUT…' })).toBeTruthy();
  });

  it.each([
    ['/luts/warm.cube', 'Warm', 'Loaded LUT: Warm'],
    ['/luts/plain.cube', null, 'Loaded LUT: plain.cube'],
    ['/luts/AC\\DC.cube', null, 'Loaded LUT: AC\\DC.cube'],
  ])('loading %s titled %s says "%s"', async (path, title, text) => {
    handlers.set('plugin:dialog|open', () => path);
    handlers.set('probe_cube_file', ({ path }) => ({ path, title, size: 33, kind: '3D' }));
    show({ preset: 'custom', customPath: null, customInfo: null, strength: 1 });
    fireEvent.click(screen.getByRole('button', { name: 'Choose a .cube file…' }));
    await screen.findByText('33×33×33 cube');
    expect(useToastStore.getState().toasts.at(-1)?.message).toBe(text);
  });

  it('keeps edits made while the file was being read', async () => {
    let answer!: (v: unknown) => void;
    handlers.set('plugin:dialog|open', () => '/luts/warm.cube');
    handlers.set('probe_cube_file', ({ path }) => new Promise((resolve) => (answer = () => resolve({ path, title: 'Warm', size: 33, kind: '3D' }))));
    show({ preset: 'custom', customPath: null, customInfo: null, strength: 1 });
    fireEvent.click(screen.getByRole('button', { name: 'Choose a .cube file…' }));
    await waitFor(() => expect(calls.some((c) => c.name === 'probe_cube_file')).toBe(true));
    // The strength is lowered (by the user, an undo or an automation request) before the probe answers.
    const [item] = useLayerStackStore.getState().items;
    useLayerStackStore.getState().setItems([{ ...item!, parameters: { ...params(), strength: 0.4 } }]);
    answer(undefined);
    await screen.findByText('33×33×33 cube');
    expect(params()).toMatchObject({ ...loaded, strength: 0.4 });
  });

  it('shows a load error under the button and keeps the parameters', async () => {
    handlers.set('plugin:dialog|open', () => '/luts/bad.cube');
    handlers.set('probe_cube_file', () => {
      throw 'LUT_SIZE missing';
    });
    show(loaded);
    fireEvent.click(screen.getByRole('button', { name: 'Choose a different LUT…' }));
    await screen.findByRole('alert');
    expect(screen.getByRole('alert').textContent).toContain("Couldn't load LUT: LUT_SIZE missing");
    expect(useErrorBannerStore.getState().entries.at(-1)?.title ?? '').toContain("Couldn't load LUT: LUT_SIZE missing");
    expect(params()).toEqual(loaded);
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss error' }));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('reports a file dialog that cannot open as a load error', async () => {
    handlers.set('plugin:dialog|open', () => {
      throw 'dialog unavailable';
    });
    show(loaded);
    fireEvent.click(screen.getByRole('button', { name: 'Choose a different LUT…' }));
    await screen.findByRole('alert');
    expect(screen.getByRole('alert').textContent).toContain("Couldn't load LUT: dialog unavailable");
    expect(calls.some((c) => c.name === 'probe_cube_file')).toBe(false);
    expect(params()).toEqual(loaded);
    expect((screen.getByRole('button', { name: 'Choose a different LUT…' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('forgets the file on a film look and shows the chooser back on "Custom…"', () => {
    show(loaded);
    fireEvent.click(screen.getByRole('combobox', { name: 'Preset' }));
    fireEvent.click(screen.getByText('Kodak Portra 400'));
    expect(params()).toMatchObject({ preset: 'kodakPortra400', customPath: null, customInfo: null });
    fireEvent.click(screen.getByRole('combobox', { name: 'Preset' }));
    fireEvent.click(screen.getByText('Custom…'));
    expect(params().preset).toBe('custom');
    expect(screen.getByRole('button', { name: 'Choose a .cube file…' })).toBeTruthy();
    expect(screen.queryByTestId('lut-info')).toBeNull();
  });
});
