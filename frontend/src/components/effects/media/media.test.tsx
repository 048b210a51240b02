// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../../bridge', async () => ({ ...(await import('../../../documents/testBridge')).testBridge, Channel: class {
  constructor(public onmessage?: (m: unknown) => void) {}
  close() {}
} }));
const { handlers, calls } = await import('../../../documents/testBridge');
const { resetPanelTestState } = await import('../panelTesting');
const { useLayerStackStore } = await import('../../../stores/layerStackStore');
const { EffectPanelHost } = await import('../EffectPanelHost');
const { newEffectParameters } = await import('../layerEdits');
const { clipFacts, fitInside, frameBody, metadataLines, setTrimEnd, setTrimStart } = await import('./clip');
const { startCapture, stopCapture, stopAllCaptures, useLiveCaptureStore, WATCHDOG_TEXT } = await import('./liveCapture');
const { currentSerializeContext } = await import('../../../canvas/renderClient');
const { prepareStack } = await import('../../../canvas/stackSerialize');
const { getPlaybackFacts } = await import('../../../canvas/autoRender');

const layer = (parameters: Record<string, unknown>) => ({ id: 'M', kind: 'effect', type: 'image', name: 'Media', enabled: true, opacity: 1, blendMode: 'normal', parameters }) as const;
function show(parameters: Record<string, unknown>) {
  const item = layer(parameters);
  useLayerStackStore.setState({ items: [item], selectedEffectIds: ['M'], selectedEffectId: 'M' });
  return render(<EffectPanelHost />);
}
const params = () => useLayerStackStore.getState().items[0]!.parameters as Record<string, unknown>;

beforeEach(() => {
  resetPanelTestState();
  handlers.clear();
  calls.length = 0;
});
afterEach(() => {
  cleanup();
  stopAllCaptures();
  vi.useRealTimers();
});

describe('video clip', () => {
  const clip = { sourceKind: 'video', mediaFps: 10, frameCount: 10, trimInFrame: 9, trimOutFrame: null };
  it.each([
    [10, 10],
    [5, 10],
    [12, 10],
  ])('trim end %i with trim start 9 of 10 frames stores %i', (to, want) => expect(setTrimEnd(clip, to).trimOutFrame).toBe(want));

  it('keeps trim start below the trim end and reads the metadata line', () => {
    expect(setTrimStart({ ...clip, trimInFrame: 0, trimOutFrame: 4 }, 8).trimInFrame).toBe(3);
    expect(clipFacts({ mediaFps: 0, videoMetadata: { avgFrameRate: 25, nbFrames: 50 } })).toEqual({ fps: 25, count: 50, trimIn: 0, trimOut: 50 });
    expect(metadataLines({ sourceKind: 'video', mediaFps: 10, frameCount: 10, trimInFrame: 0, trimOutFrame: 10 })[0]).toBe('10.00 fps · 10 frames · 1.00s');
    const meta = { displayWidth: 1920, displayHeight: 1080, width: 1920, height: 1088, videoCodec: 'h264', pixFmt: 'yuv420p', bitDepth: 8, profile: 'High', colorPrimaries: 'bt709', sampleAspectRatio: [4, 3], nbFramesDerived: true, hasAudio: true, audioCodec: 'aac' };
    expect(metadataLines({ mediaFps: 25, frameCount: 50, videoMetadata: meta, videoHasAudio: true }).slice(1)).toEqual([
      '1920×1080 display · 1920×1088 coded',
      'h264 · yuv420p · 8-bit · High',
      'bt709 primaries',
      'audio aac',
      'SAR 4:3',
      'frame count derived',
    ]);
  });

  it('fits a 1920 x 1080 camera frame inside 640 x 480 and never enlarges', () => {
    expect(fitInside(1920, 1080, 640, 480)).toEqual({ width: 640, height: 360 });
    expect(fitInside(320, 240, 640, 480)).toEqual({ width: 320, height: 240 });
    const body = frameBody(2, 1, new Uint8ClampedArray(8).fill(7));
    expect([...body.slice(0, 8)]).toEqual([2, 0, 0, 0, 1, 0, 0, 0]);
    expect(body.length).toBe(16);
  });
});

describe('video clip fields typed in seconds', () => {
  const typeInto = (label: string, text: string) => {
    const el = screen.getByRole('textbox', { name: label });
    fireEvent.pointerDown(el, { pointerId: 1, button: 0, clientX: 1, clientY: 1, pointerType: 'mouse' });
    fireEvent.pointerUp(el, { pointerId: 1, clientX: 1, clientY: 1 });
    fireEvent.change(el, { target: { value: text } });
  };
  const video = { sourceKind: 'video', videoId: 'v1', mediaFps: 24, frameCount: 48, trimInFrame: 0, trimOutFrame: null };
  it.each([
    ['Trim Start', { trimInFrameUnit: 'seconds' }, '0.5', 'trimInFrame', 12],
    ['Trim Start', { trimInFrameUnit: 'seconds' }, '0.25', 'trimInFrame', 6],
    ['Trim End', { trimOutFrameUnit: 'seconds' }, '1.5', 'trimOutFrame', 36],
    ['Source Position', { videoTimeMode: 'position' }, '0.5', 'videoPositionSec', 0.5],
    ['Source Position', { videoTimeMode: 'position' }, '1.25', 'videoPositionSec', 1.25],
  ])('%s given %j and %s s stores %s %d', (label, extra, text, key, want) => {
    show({ ...video, ...extra });
    typeInto(label, text);
    expect(params()[key]).toBe(want);
  });

  // A clip whose source gave no frame rate keeps its seconds in the unit's steps of 0.01 s.
  const unknownRate = { sourceKind: 'video', videoId: 'v1', mediaFps: 0, frameCount: 600, trimInFrame: 0, trimOutFrame: null };
  it.each([
    ['Trim Start', { trimInFrameUnit: 'seconds' }, '2.5', 'trimInFrame', 250],
    ['Trim Start', { trimInFrameUnit: 'seconds' }, '0.37', 'trimInFrame', 37],
    ['Trim End', { trimOutFrameUnit: 'seconds' }, '3.25', 'trimOutFrame', 325],
    ['Source Position', { videoTimeMode: 'position', videoPositionSecUnit: 'frames' }, '150', 'videoPositionSec', 1.5],
  ])('with no frame rate, %s given %j and %s stores %s %d', (label, extra, text, key, want) => {
    show({ ...unknownRate, ...extra });
    typeInto(label, text);
    expect(params()[key]).toBe(want);
  });

  it.each([
    ['Trim Start', { trimInFrameUnit: 'seconds', trimInFrame: 250 }, '2.500'],
    ['Trim End', { trimOutFrameUnit: 'seconds', trimOutFrame: 325 }, '3.250'],
    ['Source Position', { videoTimeMode: 'position', videoPositionSecUnit: 'frames', videoPositionSec: 1.5 }, '150'],
  ])('with no frame rate, %s given %j shows %s', (label, extra, want) => {
    show({ ...unknownRate, ...extra });
    expect((screen.getByRole('textbox', { name: label }) as HTMLInputElement).value).toBe(want);
  });
});

describe('media panel', () => {
  it.each([
    ['a video keeps its clip, trim, loop and timing', { sourceKind: 'video', videoId: 'v1', mediaFps: 10, frameCount: 40, videoPath: '/c.mp4', trimInFrame: 4, trimOutFrame: 30, videoLoop: true, timelineStartSec: 2, clipVisibilityLinked: true, sourceCredit: { creator: 'A' } }],
    ['an image keeps its asset', { sourceKind: 'image', assetId: 'a1', assetFilename: 'p.png', assetWidth: 64, assetHeight: 32, assetMime: 'image/png' }],
    ['a live source keeps its capture settings', { sourceKind: 'live', captureKind: 'screen', captureDeviceId: 'd1', captureResolution: '640x480', captureFps: 15 }],
  ])('the footer reset restores the defaults: %s', (_name, attached) => {
    show({ ...attached, transform: { x: 0.2, y: 0.7, angle: 30, scaleX: 2, scaleY: 2 }, lockAspect: true });
    const before = structuredClone(params());
    fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    for (const [k, v] of Object.entries(attached)) expect(params()[k]).toEqual(v);
    expect(params().transform).not.toEqual(before.transform);
  });


  it.each([
    ['a new media layer', () => (newEffectParameters('image', 'image', { sourceKind: 'image' }) as Record<string, unknown>)],
    ['a layer stored without a transform', () => ({ sourceKind: 'image', assetId: 'a1' })],
  ])('%s shows the centred identity and an edit of Position X stores a whole transform', (_name, parameters) => {
    show(parameters());
    const x = screen.getByRole('textbox', { name: 'Position X' }) as HTMLInputElement;
    expect(Number(x.value)).toBe(0.5);
    fireEvent.pointerDown(x, { pointerId: 1, button: 0, clientX: 1, clientY: 1, pointerType: 'mouse' });
    fireEvent.pointerUp(x, { pointerId: 1, clientX: 1, clientY: 1 });
    fireEvent.change(x, { target: { value: '0.1' } });
    expect(params().transform).toEqual({ translate: { x: 0.1, y: 0.5 }, rotate: 0, scale: { x: 1, y: 1 }, anchor: { x: 0.5, y: 0.5 } });
  });

  it('gives each axis of the position and pivot pads its own tooltip', () => {
    show({ sourceKind: 'image', assetId: 'a1' });
    const tip = (name: string) => screen.getByRole('textbox', { name }).closest('label')?.getAttribute('title');
    expect([tip('Position X'), tip('Position Y'), tip('Pivot X'), tip('Pivot Y')]).toEqual([
      'Horizontal position in normalized image-space. 0.5 keeps the anchor at image centre; <0.5 nudges left, >0.5 right.',
      'Vertical position in normalized image-space. 0.5 keeps the anchor at image centre.',
      'Pivot point for rotate and scale, in normalized content-bounds coords. (0.5, 0.5) is the centre of the asset; (0, 0) is its top-left.',
      'Vertical pivot for rotate and scale. (0.5, 0.5) is centre.',
    ]);
  });

  it('imports nothing for pasted text and leaves a paste in a text field to the field', () => {
    show({ sourceKind: 'image', assetId: null });
    const text = new Event('paste', { bubbles: true }) as ClipboardEvent;
    Object.defineProperty(text, 'clipboardData', { value: { files: [] } });
    window.dispatchEvent(text);
    const field = document.createElement('input');
    document.body.appendChild(field);
    const inField = new Event('paste', { bubbles: true }) as ClipboardEvent;
    Object.defineProperty(inField, 'clipboardData', { value: { files: [new File([new Uint8Array(4)], 'a.png', { type: 'image/png' })] } });
    field.dispatchEvent(inField);
    expect(calls.some((c) => c.name === 'import_asset_bytes')).toBe(false);
    field.remove();
  });

  // WebKitGTK's paste event outside a field carries no data at all, even for a copied image.
  it.each([
    ['an empty paste with an image on the clipboard', [], ['image/png'], true],
    ['an empty paste with only text on the clipboard', [], ['text/plain'], false],
    ['a paste of text', ['text/plain'], ['image/png'], false],
  ])('%s (imported: %s)', async (_name, eventTypes, clipboardTypes, imports) => {
    const png = new Uint8Array([137, 80, 78, 71]);
    const read = vi.fn(async () => [{ types: clipboardTypes, getType: async (t: string) => new Blob([t === 'image/png' ? png : 'x'], { type: t }) }]);
    const clipboard = Object.getOwnPropertyDescriptor(navigator, 'clipboard');
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { read } });
    handlers.set('import_asset_bytes', () => ({ id: 'a2', filename: 'pasted.png', width: 1, height: 1 }));
    try {
      show({ sourceKind: 'image', assetId: null });
      const paste = new Event('paste', { bubbles: true }) as ClipboardEvent;
      Object.defineProperty(paste, 'clipboardData', { value: { files: [], types: eventTypes } });
      await act(async () => {
        window.dispatchEvent(paste);
        await new Promise((r) => setTimeout(r, 0));
      });
      const imported = calls.filter((c) => c.name === 'import_asset_bytes');
      expect(imported.map((c) => (c.args as { filename: string }).filename)).toEqual(imports ? ['pasted.png'] : []);
      if (imports) expect((imported[0]!.args as { bytes: number[] }).bytes).toEqual([...png]);
      expect(read).toHaveBeenCalledTimes(eventTypes.length === 0 ? 1 : 0);
    } finally {
      if (clipboard) Object.defineProperty(navigator, 'clipboard', clipboard);
      else delete (navigator as { clipboard?: unknown }).clipboard;
    }
  });

  it('reads the clipboard and attaches its image once for a double click on Paste', async () => {
    const read = vi.fn(async () => [{ types: ['image/png'], getType: async (t: string) => new Blob([new Uint8Array([137, 80, 78, 71])], { type: t }) }]);
    const clipboard = Object.getOwnPropertyDescriptor(navigator, 'clipboard');
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { read } });
    let answer: () => void = () => {};
    handlers.set('import_asset_bytes', () => new Promise((r) => (answer = () => r({ id: 'a2', filename: 'pasted.png', width: 1, height: 1 }))));
    try {
      show({ sourceKind: 'image', assetId: null });
      const button = screen.getByRole('button', { name: 'Paste' });
      await act(async () => {
        fireEvent.click(button);
        fireEvent.click(button);
      });
      await act(async () => answer());
      expect(read).toHaveBeenCalledTimes(1);
      expect(calls.filter((c) => c.name === 'import_asset_bytes')).toHaveLength(1);
      expect(params().assetId).toBe('a2');
    } finally {
      if (clipboard) Object.defineProperty(navigator, 'clipboard', clipboard);
      else delete (navigator as { clipboard?: unknown }).clipboard;
    }
  });

  it('reports a file dialog that cannot open as a failed import and leaves the layer unchanged', async () => {
    const { useErrorBannerStore } = await import('../../../stores/errorBannerStore');
    handlers.set('plugin:dialog|open', () => {
      throw 'dialog unavailable';
    });
    show({ sourceKind: 'image', assetId: null });
    const before = structuredClone(params());
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Choose file…' })));
    expect(useErrorBannerStore.getState().entries.at(-1)?.title ?? '').toContain("Couldn't import file: dialog unavailable");
    expect(params()).toEqual(before);
  });

  it.each([
    ['/clips/take.mp4', 'take.mp4'],
    ['/clips/AC\\DC live.mp4', 'AC\\DC live.mp4'],
  ])('a chosen video %s is named %s', async (path, name) => {
    handlers.set('plugin:dialog|open', () => [path]);
    handlers.set('import_video_layer', () => ({ videoId: 'v1', meta: { avgFrameRate: 10, nbFrames: 20, hasAudio: false, displayWidth: 64, displayHeight: 36 } }));
    show({ sourceKind: 'video', assetId: null });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Choose file…' })));
    expect(params()).toMatchObject({ videoPath: path, videoFilename: name });
  });

  it("drops the previous asset's thumbnail when another asset is attached", async () => {
    handlers.set('get_asset_thumbnail', ({ assetId }) => {
      if (assetId === 'a1') return 'data:image/png;base64,AAAA';
      throw 'thumbnail unavailable';
    });
    show({ sourceKind: 'image', assetId: 'a1', assetFilename: 'one.png', assetWidth: 4, assetHeight: 4 });
    await act(async () => {});
    expect(document.querySelector('.qv-media-asset img')).not.toBeNull();
    act(() => useLayerStackStore.setState({ items: [layer({ sourceKind: 'image', assetId: 'a2', assetFilename: 'two.png', assetWidth: 8, assetHeight: 8 })] }));
    await act(async () => {});
    expect(screen.getByText('two.png')).toBeTruthy();
    expect(document.querySelector('.qv-media-asset img')).toBeNull();
  });

  it('clears the source on choosing "Window" and disables "Start capture" until a listed source is chosen', async () => {
    handlers.set('list_desktop_video_sources', () => [{ id: 7, label: 'Terminal' }]);
    show({ sourceKind: 'live', captureKind: 'camera', captureDeviceId: 'cam-1', captureResolution: '640x480', captureFps: 30 });
    fireEvent.click(screen.getByRole('combobox', { name: 'Capture' }));
    fireEvent.click(screen.getByRole('option', { name: 'Window' }));
    expect(params()).toMatchObject({ captureKind: 'window', captureDeviceId: '' });
    expect((screen.getByRole('button', { name: 'Start capture' }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Refresh sources' })));
    fireEvent.click(screen.getByRole('combobox', { name: 'Source' }));
    fireEvent.click(screen.getByRole('option', { name: 'Terminal' }));
    expect((screen.getByRole('button', { name: 'Start capture' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('drops a source list that answers after the capture kind changed', async () => {
    let answer: (list: unknown) => void = () => {};
    handlers.set('list_desktop_video_sources', () => new Promise((resolve) => (answer = resolve)));
    show({ sourceKind: 'live', captureKind: 'window', captureDeviceId: '' });
    fireEvent.click(screen.getByRole('button', { name: 'Refresh sources' }));
    fireEvent.click(screen.getByRole('combobox', { name: 'Capture' }));
    fireEvent.click(screen.getByRole('option', { name: 'Screen' }));
    // The window list arrives only now, while the layer captures a screen.
    await act(async () => answer([{ id: 7, label: 'Terminal' }]));
    fireEvent.click(screen.getByRole('combobox', { name: 'Source' }));
    expect(screen.queryByRole('option', { name: 'Terminal' })).toBeNull();
    expect((screen.getByRole('button', { name: 'Start capture' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('fails a session after 10 s without frames with the watchdog text and stops it natively', async () => {
    vi.useFakeTimers();
    handlers.set('start_desktop_video', () => 'sess-1');
    handlers.set('stop_live_video', () => null);
    await startCapture('M', { captureKind: 'screen', captureDeviceId: '3', captureResolution: '1280x720', captureFps: 30 });
    expect(calls.find((c) => c.name === 'start_desktop_video')!.args).toMatchObject({ kind: 'screen', sourceId: 3, width: 1280, height: 720, fps: 30 });
    expect(useLiveCaptureStore.getState().sessions.M).toMatchObject({ phase: 'starting', sessionId: 'sess-1' });
    await vi.advanceTimersByTimeAsync(9000);
    expect(useLiveCaptureStore.getState().sessions.M?.phase).toBe('starting');
    await vi.advanceTimersByTimeAsync(1500);
    expect(useLiveCaptureStore.getState().sessions.M).toMatchObject({ phase: 'error', error: WATCHDOG_TEXT });
    expect(calls.find((c) => c.name === 'stop_live_video')!.args).toEqual({ sessionId: 'sess-1' });
    // A failed session is no longer named to the renderer.
    expect(currentSerializeContext().captureIdOf!('M')).toBeNull();
  });

  it('an error notice ends with "Stopped" as the status', async () => {
    handlers.set('start_desktop_video', () => {
      throw 'no such window';
    });
    show({ sourceKind: 'live', captureKind: 'window', captureDeviceId: '4' });
    await act(() => startCapture('M', { captureKind: 'window', captureDeviceId: '4', captureResolution: '1280x720', captureFps: 30 }));
    expect(screen.getByRole('alert').textContent).toBe('no such window');
    expect(screen.getByTestId('capture-status').textContent).toBe('Stopped');
  });
});

describe('live capture sessions and the layer stack', () => {
  const LIVE = { sourceKind: 'live', captureKind: 'screen', captureDeviceId: '3', captureResolution: '1280x720', captureFps: 30 };
  const settings = { captureKind: 'screen', captureDeviceId: '3', captureResolution: '1280x720', captureFps: 30 } as const;
  const liveLayer = (id: string, extra: Record<string, unknown> = {}) => ({ ...layer(LIVE), id, ...extra });
  const stopped = () => calls.filter((c) => c.name === 'stop_live_video').map((c) => c.args.sessionId);
  beforeEach(() => {
    let n = 0;
    handlers.set('start_desktop_video', () => `sess-${++n}`);
    handlers.set('stop_live_video', () => null);
  });

  it("keeps a layer's session while another live layer's panel is open", async () => {
    useLayerStackStore.setState({ items: [liveLayer('A'), liveLayer('B')], selectedEffectIds: ['B'], selectedEffectId: 'B' });
    await startCapture('A', settings);
    render(<EffectPanelHost />);
    expect(screen.getByTestId('capture-status').textContent).toBe('Stopped');
    expect(stopped()).toEqual([]);
    expect(useLiveCaptureStore.getState().sessions.A?.sessionId).toBe('sess-1');
  });

  const items = () => useLayerStackStore.getState().items;
  const withA = (patch: Record<string, unknown>) => items().map((i) => (i.id === 'A' ? { ...i, parameters: { ...(i.parameters as Record<string, unknown>), ...patch } } : i));
  it.each([
    ['is removed', () => items().filter((i) => i.id !== 'A')],
    ['is disabled', () => items().map((i) => (i.id === 'A' ? { ...i, enabled: false } : i))],
    ['stops being live', () => withA({ sourceKind: 'image' })],
    ['gets other capture settings', () => withA({ captureResolution: '640x480' })],
  ])('stops the session of a layer that %s with no panel open', async (_name, change) => {
    useLayerStackStore.setState({ items: [liveLayer('A'), liveLayer('B')], selectedEffectIds: [], selectedEffectId: null });
    await startCapture('A', settings);
    await startCapture('B', settings);
    useLayerStackStore.setState({ items: change() });
    expect(stopped()).toEqual(['sess-1']);
    expect(Object.keys(useLiveCaptureStore.getState().sessions)).toEqual(['B']);
  });

  it('names a started session in the next render of an unchanged stack, and none after it stopped', async () => {
    useLayerStackStore.setState({ items: [liveLayer('M')], selectedEffectIds: [], selectedEffectId: null });
    const stack = items();
    const captureId = () => ((prepareStack(stack, currentSerializeContext()).serialized[0] as { parameters: Record<string, unknown> }).parameters.captureId);
    expect(captureId()).toBeNull();
    const revision = getPlaybackFacts().liveCaptureRevision;
    await startCapture('M', settings);
    expect(captureId()).toBe('sess-1');
    expect(getPlaybackFacts().liveCaptureRevision).toBeGreaterThan(revision);
    stopCapture('M');
    expect(captureId()).toBeNull();
  });

  it('counts every new frame of a session for the canvas, and no repeated or older one', async () => {
    useLayerStackStore.setState({ items: [liveLayer('M')], selectedEffectIds: [], selectedEffectId: null });
    await startCapture('M', settings);
    const channel = calls.find((c) => c.name === 'start_desktop_video')!.args.onFrame as { onmessage: (m: unknown) => void };
    const frames = () => getPlaybackFacts().liveCaptureFrameRevision;
    const send = (sequence: number) => channel.onmessage({ sessionId: 'sess-1', sequence, width: 640, height: 360 });
    const before = frames();
    send(1);
    send(2);
    expect(frames()).toBe(before + 2);
    send(2);
    send(1);
    expect(frames()).toBe(before + 2);
    expect(useLiveCaptureStore.getState().sessions.M).toMatchObject({ phase: 'live', width: 640, height: 360 });
  });

  // A saved camera that is no longer there is refused with an empty message and the
  // constraint it failed.
  it.each([
    ['a saved camera that is gone', Object.assign(new DOMException('', 'OverconstrainedError'), { constraint: 'deviceId' }), 'Capture could not start: OverconstrainedError (deviceId).'],
    ['a refusal without message or constraint', new DOMException('', 'NotReadableError'), 'Capture could not start: NotReadableError.'],
  ])('shows the failed start of %s in the panel', async (_name, refusal, text) => {
    show({ sourceKind: 'live', captureKind: 'camera', captureDeviceId: 'cam-2' });
    Object.defineProperty(navigator, 'mediaDevices', { value: { getUserMedia: () => Promise.reject(refusal) }, configurable: true });
    await act(() => startCapture('M', { ...settings, captureKind: 'camera', captureDeviceId: 'cam-2' }));
    expect(screen.getByRole('alert').textContent).toBe(text);
    expect(screen.getByTestId('capture-status').textContent).toBe('Stopped');
  });

  it('gives back a camera that opens after its capture was stopped', async () => {
    const track = { stop: vi.fn(), addEventListener: () => {} };
    let open!: (s: unknown) => void;
    const getUserMedia = () => new Promise((resolve) => (open = resolve));
    Object.defineProperty(navigator, 'mediaDevices', { value: { getUserMedia }, configurable: true });
    const started = startCapture('M', { ...settings, captureKind: 'camera', captureDeviceId: '' });
    stopCapture('M');
    open({ getTracks: () => [track], getVideoTracks: () => [track] });
    await started;
    expect(track.stop).toHaveBeenCalled();
    expect(calls.some((c) => c.name === 'create_live_video_session')).toBe(false);
  });
});
