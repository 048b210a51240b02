// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridgeModule, fake, renderAnswer } from '../canvas/testing/fakeBridge';

vi.mock('../bridge', () => bridgeModule);

const rules = await import('./stillExport');
const { StillExportDialog } = await import('./StillExportDialog');
const { useExportRunningStore } = await import('../effects/availability');
const { registerShellCommands } = await import('../shell/commandsShell');
const { runCommand } = await import('../shell/commands');
const { setLogForwarder } = await import('../shell/logger');
const { setNotificationPresenter } = await import('../shell/notify');
const { resetRenderClientForTests } = await import('../canvas/renderClient');
const { useDialogStore } = await import('../stores/dialogStore');
const { useImageStore } = await import('../stores/imageStore');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { loadSettings, useSettingsStore } = await import('../stores/settingsStore');
const { useTimelineStore } = await import('../stores/timelineStore');
const { useToastStore } = await import('../stores/toastStore');
setLogForwarder(async () => null);

describe('still export rules', () => {
  it.each([
    ['png', 'png', false],
    ['jpeg', 'jpg', true],
    ['tiff', 'tiff', false],
    ['webp', 'webp', false],
    ['bmp', 'bmp', false],
    ['tga', 'tga', false],
    ['exr', 'exr', false],
  ] as const)('%s is written as .%s, with a quality: %s', (format, extension, quality) => {
    expect(rules.stillExtension(format)).toBe(extension);
    expect(rules.usesQuality(format)).toBe(quality);
    expect(rules.stillFormatOf(format)).toBe(format);
  });

  it('reads an unknown format as PNG and holds the quality to whole numbers 1..100', () => {
    for (const v of ['gif', 'JPEG', '', null, 3]) expect(rules.stillFormatOf(v)).toBe('png');
    const qualities: [unknown, number][] = [
      [0, 1],
      [-20, 1],
      [150, 100],
      [49.5, 50],
      [49.4, 49],
      [Number.NaN, 95],
      [Number.POSITIVE_INFINITY, 95],
      ['80', 95],
      [undefined, 95],
    ];
    for (const [given, kept] of qualities) expect(rules.stillQualityOf(given)).toBe(kept);
  });

  it('proposes "still" with the extension in the last folder, with that folder\'s separator', () => {
    const cases: [string | undefined, string, string][] = [
      [undefined, 'png', 'still.png'],
      ['', 'jpeg', 'still.jpg'],
      ['/home/ana/exports', 'jpeg', '/home/ana/exports/still.jpg'],
      ['/home/ana/exports/', 'exr', '/home/ana/exports/still.exr'],
      ['C:\\Users\\ana\\Pictures', 'tiff', 'C:\\Users\\ana\\Pictures\\still.tiff'],
    ];
    for (const [folder, format, path] of cases) {
      expect(rules.stillDefaultPath(folder, format as never)).toBe(path);
    }
  });

  it('adds the extension to a chosen name that has none, and to one whose dot starts no image extension', () => {
    const cases: [string, string, string][] = [
      ['/tmp/out/picture', 'jpeg', '/tmp/out/picture.jpg'],
      ['/tmp/out/picture.png', 'jpeg', '/tmp/out/picture.png'],
      ['/tmp/out.d/picture', 'tga', '/tmp/out.d/picture.tga'],
      ['C:\\out.d\\picture', 'exr', 'C:\\out.d\\picture.exr'],
      // A dot inside a name is no extension.
      ['/tmp/out/scene 1.5', 'png', '/tmp/out/scene 1.5.png'],
      ['/tmp/out/v2.final', 'webp', '/tmp/out/v2.final.webp'],
      ['/tmp/out/shot.', 'bmp', '/tmp/out/shot..bmp'],
      ['/tmp/out/picture.JPEG', 'jpeg', '/tmp/out/picture.JPEG'],
      ['/tmp/out/scan.tif', 'tiff', '/tmp/out/scan.tif'],
    ];
    for (const [chosen, format, path] of cases) expect(rules.stillPathWithExtension(chosen, format as never)).toBe(path);
  });

  it('starts from the last successful export, and from PNG at 95 without one', () => {
    useSettingsStore.setState(loadSettings({}));
    expect(rules.initialStillChoice(useSettingsStore.getState().exportPreferences)).toEqual({ format: 'png', quality: 95 });
    useSettingsStore.getState().recordSuccessfulStillExport('jpeg', 40, '/tmp/out/still.jpg');
    const prefs = useSettingsStore.getState().exportPreferences;
    expect(prefs).toMatchObject({ stillFormat: 'jpeg', stillQuality: 40, stillFolder: '/tmp/out', animationFormat: 'mp4' });
    expect(rules.initialStillChoice(prefs)).toEqual({ format: 'jpeg', quality: 40 });
    // A stored format the exporter no longer knows starts as PNG.
    const stored = loadSettings({ exportPreferences: { stillFormat: 'gif', stillQuality: 500 } });
    expect(rules.initialStillChoice(stored.exportPreferences)).toEqual({ format: 'png', quality: 100 });
  });
});

describe('still export dialog', () => {
  const source = { width: 3, height: 2, data: new Uint8ClampedArray(24), colorSpace: 'display-p3' } as unknown as ImageData;
  let removeCommands: () => void;
  let notes: import('../shell/notify').NotificationRequest[];

  beforeEach(() => {
    fake.reset();
    resetRenderClientForTests();
    notes = [];
    setNotificationPresenter((n) => notes.push(n));
    useSettingsStore.setState(loadSettings({}));
    useLayerStackStore.setState({ items: [], selectedEffectId: null, selectedEffectIds: [] });
    useImageStore.setState({ originalImageData: source, originalDimensions: { width: 3, height: 2 } });
    fake.on('render_effect_stack', () => renderAnswer(3, 2, 7, { colorSpace: 1, fill: [200, 100, 50, 255] }));
    removeCommands = registerShellCommands();
  });
  afterEach(() => {
    cleanup();
    removeCommands();
    setNotificationPresenter(null);
    act(() => useDialogStore.getState().closeExportDialog());
  });

  async function openWithCtrlE() {
    render(<StillExportDialog />);
    await act(async () => {
      expect(await runCommand('project.export')).toBe(true);
    });
    return screen.getByRole('dialog');
  }

  it('writes a fresh full-size render through export_image and remembers format, quality and folder', async () => {
    useSettingsStore.getState().recordSuccessfulStillExport('jpeg', 50, '/old/place/still.jpg');
    fake.on('plugin:dialog|save', () => '/tmp/shots/still.jpg');
    const dialog = await openWithCtrlE();
    expect(dialog.textContent).toContain('Export Still Image');
    expect(screen.getByLabelText('Quality', { selector: 'input' })).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Quality', { selector: 'input' }), { target: { value: '72' } });
    fireEvent.blur(screen.getByLabelText('Quality', { selector: 'input' }));
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Export' }));
    });
    await waitFor(() => expect(fake.named('export_image')).toHaveLength(1));

    const [save] = fake.named('plugin:dialog|save');
    expect(save.args.options).toMatchObject({
      defaultPath: '/old/place/still.jpg',
      filters: [{ name: 'JPEG', extensions: ['jpg'] }],
    });
    const [rendered] = fake.named('render_effect_stack');
    expect(rendered.args).toMatchObject({ scale: 1, exportRender: true, presentNative: false });
    const [written] = fake.named('export_image');
    expect(written.args).toMatchObject({ width: 3, height: 2, colorSpace: 'display-p3', format: 'jpeg', quality: 72, path: '/tmp/shots/still.jpg' });
    expect(written.args.imageData).toEqual(Array.from({ length: 24 }, (_, i) => [200, 100, 50, 255][i % 4]));

    await waitFor(() => expect(useDialogStore.getState().exportDialogOpen).toBe(false));
    expect(useSettingsStore.getState().exportPreferences).toMatchObject({ stillFormat: 'jpeg', stillQuality: 72, stillFolder: '/tmp/shots' });
    expect(notes).toMatchObject([{ title: 'Export complete', description: '/tmp/shots/still.jpg', actions: [{ label: 'Reveal file' }] }]);
    expect(useExportRunningStore.getState().running).toBe(false);

    // "Reveal file" shows the file; a failure to do so is a warning naming the file.
    await notes[0].actions[0].onClick();
    expect(fake.named('reveal_recent_file').map((c) => c.args)).toEqual([{ path: '/tmp/shots/still.jpg' }]);
    fake.on('reveal_recent_file', () => {
      throw 'no file manager';
    });
    await notes[0].actions[0].onClick();
    expect(useToastStore.getState().toasts.map((t) => t.message)).toContain("Couldn't reveal exported file\n\n/tmp/shots/still.jpg: no file manager");
  });

  it('renders the stack as it stands at the playhead in animation mode with a project', async () => {
    const blur = { id: 'blur', kind: 'effect', type: 'filter', name: 'Blur', enabled: true, parameters: { effectType: 'gaussian_blur', sigma: 1 } };
    useLayerStackStore.setState({ items: [blur as never] });
    const track = {
      id: 't',
      effectId: 'blur',
      parameterPath: 'sigma',
      keyframes: [
        { id: 'k0', timestamp: 0, value: 0, interpolation: 'linear' },
        { id: 'k1', timestamp: 2, value: 10, interpolation: 'linear' },
      ],
    };
    const before = useTimelineStore.getState();
    useTimelineStore.setState({
      isAnimationMode: true,
      previewMode: 'animation',
      project: { ...(before.project ?? {}), tracks: [track], presetInstances: [] } as never,
      timeline: { ...before.timeline, currentTime: 1.5 },
    });
    try {
      const result = await rules.exportStillImage({ format: 'tga', quality: 95, path: '/tmp/shots/still.tga' });
      expect(result).toMatchObject({ path: '/tmp/shots/still.tga', format: 'tga', width: 3, height: 2, scale: 1, generation: 7 });
      const [rendered] = fake.named('render_effect_stack');
      expect(rendered.args).toMatchObject({ scale: 1, timelineTime: 1.5, forAnimation: true, exportRender: true });
      expect(JSON.stringify(rendered.args.items)).toContain('"sigma":7.5');
      expect(fake.named('export_image')[0].args).toMatchObject({ format: 'tga', path: '/tmp/shots/still.tga' });
    } finally {
      useTimelineStore.setState(before);
    }
  });

  it('writes the selection of a selected select layer, not its tinted canvas preview', async () => {
    const region = { id: 'r', op: 'add', regionType: 'wand', points: [], seedX: 0.5, seedY: 0.5, tolerance: 32, contiguous: true };
    const select = { id: 'sel', kind: 'effect', type: 'select', name: 'Select', enabled: true, parameters: { effectType: 'magic_wand', mode: 'cutout', regions: [region] } };
    useLayerStackStore.setState({ items: [select as never], selectedEffectId: 'sel', selectedEffectIds: ['sel'] });
    await rules.exportStillImage({ format: 'png', quality: 95, path: '/tmp/shots/still.png' });
    const [rendered] = fake.named('render_effect_stack');
    const [sent] = rendered.args.items as { id: string; parameters: Record<string, unknown> }[];
    expect(sent).toMatchObject({ id: 'sel', parameters: { mode: 'cutout', regions: [region] } });
    expect(sent.parameters.previewActive).toBeUndefined();
  });

  it('renders the frame the canvas shows at the playhead: on twos and more, the first frame of its step', async () => {
    const blur = { id: 'blur', kind: 'effect', type: 'filter', name: 'Blur', enabled: true, parameters: { effectType: 'gaussian_blur', sigma: 1 } };
    useLayerStackStore.setState({ items: [blur as never] });
    const keyframes = [
      { id: 'k0', timestamp: 0, value: 0, interpolation: 'linear' },
      { id: 'k1', timestamp: 1, value: 10, interpolation: 'linear' },
    ];
    const before = useTimelineStore.getState();
    // [frame step, playhead, time rendered, sigma rendered] at 10 frames a second
    const cases: [number, number, number, string][] = [
      [3, 0.5, 0.3, '"sigma":3'],
      [2, 0.75, 0.6, '"sigma":6'],
      [1, 0.55, 0.55, '"sigma":5.5'],
    ];
    try {
      for (const [frameStep, playhead, time, sigma] of cases) {
        fake.reset();
        fake.on('render_effect_stack', () => renderAnswer(3, 2, 7, { colorSpace: 1, fill: [200, 100, 50, 255] }));
        useTimelineStore.setState({
          isAnimationMode: true,
          previewMode: 'animation',
          project: { id: 'p', name: 'A', duration: 1, frameRate: 10, frameStep, tracks: [{ id: 't', effectId: 'blur', parameterPath: 'sigma', keyframes }], presetInstances: [], createdAt: '', updatedAt: '' } as never,
          timeline: { ...before.timeline, currentTime: playhead },
        });
        await rules.exportStillImage({ format: 'png', quality: 95, path: '/tmp/shots/still.png' });
        const [rendered] = fake.named('render_effect_stack');
        expect(rendered.args.timelineTime as number, `step ${frameStep}`).toBeCloseTo(time, 12);
        expect(JSON.stringify(rendered.args.items), `step ${frameStep}`).toContain(sigma);
      }
    } finally {
      useTimelineStore.setState(before);
    }
  });

  it('shows no quality for PNG, ends quietly when the save dialog is cancelled', async () => {
    fake.on('plugin:dialog|save', () => null);
    await openWithCtrlE();
    expect(screen.queryByLabelText('Quality', { selector: 'input' })).toBeNull();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Export' }));
    });
    await waitFor(() => expect(fake.named('plugin:dialog|save')).toHaveLength(1));
    expect(fake.named('plugin:dialog|save')[0].args.options).toMatchObject({ defaultPath: 'still.png' });
    expect(fake.named('render_effect_stack')).toHaveLength(0);
    expect(useDialogStore.getState().exportDialogOpen).toBe(true);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('keeps the dialog open with the error text and remembers nothing when writing fails', async () => {
    const failure = 'Failed to create image export temporary file: cannot create /nope/still.png: Permission denied. This export did not replace the destination.';
    fake.on('plugin:dialog|save', () => '/nope/still.png');
    fake.on('export_image', () => {
      throw failure;
    });
    await openWithCtrlE();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Export' }));
    });
    await waitFor(() => expect(screen.getByRole('alert').textContent).toContain(failure));
    expect(useDialogStore.getState().exportDialogOpen).toBe(true);
    expect(useSettingsStore.getState().exportPreferences.stillFolder).toBeUndefined();
    expect(notes).toEqual([]);
    expect(useExportRunningStore.getState().running).toBe(false);
    await waitFor(() => expect(screen.getByText('Export', { exact: true }).closest('button')?.hasAttribute('disabled')).toBe(false));
  });
});
