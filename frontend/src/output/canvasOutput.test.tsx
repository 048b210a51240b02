// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridgeModule, fake } from '../canvas/testing/fakeBridge';
import type { RenderResult } from '../canvas/renderClient';

vi.mock('../bridge', () => bridgeModule);

const { CanvasOutputController, STATE_EVENT, editorPrimingEnvironment } = await import('./canvasOutput');
const { VirtualCamera, CAMERA_NOT_READY_TEXT } = await import('./virtualCamera');
const { useCanvasOutputClosedWithoutProject, useCanvasOutputPreviewRules } = await import('./previewRules');
const { CanvasOutputInspector } = await import('./CanvasOutputInspector');
const { useTimelineStore } = await import('../stores/timelineStore');
const { useDialogStore } = await import('../stores/dialogStore');
const { newOutputCandidate } = await import('../canvas/outputCandidates');
const { useImageStore } = await import('../stores/imageStore');
const { renderAnswer } = await import('../canvas/testing/fakeBridge');

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const frame = (candidate: string): RenderResult => ({
  imageData: new ImageData(4, 4),
  colorSpace: 'srgb',
  outputDimensions: { width: 4, height: 4 },
  scale: 1,
  renderTime: 1,
  generation: 1,
  nativeDeferred: false,
  nativePresented: false,
  realtimeOutputCandidate: candidate,
});

function environment() {
  const env = {
    previewMode: () => 'realtime',
    hasProject: () => true,
    hasSource: () => true,
    liveAudioMonitored: () => false,
    cachedPlayback: () => false,
    midiEpoch: () => 0,
    paintSequence: () => 0,
    render: vi.fn(async () => frame('c1')),
    markLiveLaneFull: vi.fn(),
    show: vi.fn(),
  };
  return env;
}

/** A native side that opens and closes at once. */
function answerEnabled() {
  fake.on('set_realtime_output_enabled', (args) => args.enabled);
  fake.on('invalidate_realtime_output_frames', () => ({ enabled: true }));
}

beforeEach(() => {
  fake.reset();
});

afterEach(() => cleanup());

describe('Canvas Output status', () => {
  it('switched on and off quickly ends closed with one last switch-off', async () => {
    const held = deferred<boolean>();
    fake.on('set_realtime_output_enabled', (args) => (args.enabled ? held.promise : false));
    const output = new CanvasOutputController(environment());
    const seen: string[] = [];
    output.subscribe(() => seen.push(output.status));
    const on = output.setEnabled(true);
    const off = output.setEnabled(false);
    held.resolve(true);
    expect(await Promise.all([on, off])).toEqual([false, false]);
    expect(fake.named('set_realtime_output_enabled').map((c) => c.args.enabled)).toEqual([true, false]);
    expect(output.status).toBe('closed');
    expect(seen).toEqual(['opening', 'open', 'closing', 'closed']);
  });

  it('keeps a switch-off wish when the report of the switch-on arrives during the switch-off', async () => {
    let late = true;
    fake.on('set_realtime_output_enabled', async (args) => {
      await Promise.resolve();
      if (!args.enabled && late) {
        late = false;
        fake.emit(STATE_EVENT, true);
      }
      return args.enabled;
    });
    const output = new CanvasOutputController(environment());
    output.subscribe(() => {});
    expect(await output.setEnabled(true)).toBe(true);
    expect(await output.setEnabled(false)).toBe(false);
    expect([output.status, output.wanted, output.reported]).toEqual(['closed', false, false]);
    expect(fake.named('set_realtime_output_enabled').map((c) => c.args.enabled).at(-1)).toBe(false);
  });

  it('shows a wish made while a switch is still being answered, so that it can be taken back', async () => {
    // The native side reports the window closed before it answers the switch-off: a switch-on
    // made then waits for that answer, and must not look closed meanwhile (the menu's Close
    // Output Window, enabled only while the window is open or opening, could not take it back).
    const held = deferred<boolean>();
    fake.on('set_realtime_output_enabled', (args) => {
      if (args.enabled) return true;
      fake.emit(STATE_EVENT, false);
      return held.promise;
    });
    const output = new CanvasOutputController(environment());
    output.subscribe(() => {});
    expect(await output.setEnabled(true)).toBe(true);
    const off = output.setEnabled(false);
    await vi.waitFor(() => expect(output.status).toBe('closed'));
    const on = output.setEnabled(true);
    expect(output.status).toBe('opening');
    const offAgain = output.setEnabled(false);
    held.resolve(false);
    expect(await Promise.all([off, on, offAgain])).toEqual([false, false, false]);
    expect([output.status, output.wanted, output.reported]).toEqual(['closed', false, false]);
    expect(fake.named('set_realtime_output_enabled').map((c) => c.args.enabled)).toEqual([true, false]);
    // Wished open again while the answer is awaited, the window opens once that answer came.
    const heldAgain = deferred<boolean>();
    fake.on('set_realtime_output_enabled', (args) => {
      if (args.enabled) return true;
      fake.emit(STATE_EVENT, false);
      return heldAgain.promise;
    });
    expect(await output.setEnabled(true)).toBe(true);
    const closing = output.setEnabled(false);
    await vi.waitFor(() => expect(output.status).toBe('closed'));
    const reopening = output.setEnabled(true);
    expect(output.status).toBe('opening');
    heldAgain.resolve(false);
    expect(await Promise.all([closing, reopening])).toEqual([true, true]);
    expect(output.status).toBe('open');
  });

  it('resets to closed and rejects when the switch fails', async () => {
    fake.on('set_realtime_output_enabled', () => {
      throw new Error('Canvas Output does not expose a GTK window handle');
    });
    const output = new CanvasOutputController(environment());
    await expect(output.setEnabled(true)).rejects.toThrow('GTK window handle');
    expect([output.status, output.wanted, output.reported, output.primed]).toEqual(['closed', false, false, false]);
  });

  it('answers a switch-off made while a switch-on fails with closed, and the switch-on with the failure', async () => {
    // Leaving live mode while the window is opening: the native side gives up on the window
    // (it reports closed, then fails the switch-on); only the switch-on failed.
    const held = deferred<void>();
    fake.on('set_realtime_output_enabled', async (args) => {
      if (!args.enabled) return false;
      await held.promise;
      fake.emit(STATE_EVENT, false);
      throw new Error('Canvas Output did not become ready within 10000 ms');
    });
    const output = new CanvasOutputController(environment());
    output.subscribe(() => {});
    const on = output.setEnabled(true);
    const off = output.setEnabled(false);
    held.resolve();
    await expect(on).rejects.toThrow('did not become ready');
    expect(await off).toBe(false);
    expect([output.status, output.wanted, output.reported]).toEqual(['closed', false, false]);
    // A switch-on waiting behind a failed switch fails with it.
    const heldAgain = deferred<void>();
    fake.on('set_realtime_output_enabled', async () => {
      await heldAgain.promise;
      throw new Error('Canvas Output does not expose a GTK window handle');
    });
    const first = output.setEnabled(true);
    const second = output.setEnabled(true);
    heldAgain.resolve();
    await expect(first).rejects.toThrow('GTK window handle');
    await expect(second).rejects.toThrow('GTK window handle');
  });

  it('follows state events, and the first read only when nothing came meanwhile', async () => {
    const read = deferred<boolean>();
    fake.on('get_realtime_output_enabled', () => read.promise);
    const output = new CanvasOutputController(environment());
    output.subscribe(() => {});
    await Promise.resolve();
    fake.emit(STATE_EVENT, true);
    read.resolve(false);
    await read.promise;
    await Promise.resolve();
    expect([output.status, output.wanted]).toEqual(['open', true]);
    fake.emit(STATE_EVENT, false);
    expect([output.status, output.wanted]).toEqual(['closed', false]);
  });

  it('a state subscription that fails is logged, and the first read still sets the status', async () => {
    const { recentLogRecords } = await import('../shell/logger');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.mocked(bridgeModule.listen).mockRejectedValueOnce('the event channel closed');
    fake.on('get_realtime_output_enabled', () => true);
    const output = new CanvasOutputController(environment());
    output.subscribe(() => {});
    const failures = () =>
      recentLogRecords()
        .filter((r) => r.target === 'quorvane::ui::canvas-output' && r.level === 'error')
        .map((r) => [r.message, r.fields?.error]);
    await vi.waitFor(() => expect(failures()).toHaveLength(1));
    expect(failures()).toEqual([['failed to subscribe to realtime-output-state event', 'the event channel closed']]);
    await vi.waitFor(() => expect(output.status).toBe('open'));
    vi.mocked(console.error).mockRestore();
  });

  it('primes an opened window with one frame, and not while the timeline plays', async () => {
    answerEnabled();
    for (const [playing, renders] of [
      [false, 1],
      [true, 0],
    ] as const) {
      const env = environment();
      const output = new CanvasOutputController(env);
      await output.setEnabled(true);
      await output.refresh(playing);
      expect(env.render).toHaveBeenCalledTimes(renders);
      expect(env.show).toHaveBeenCalledTimes(renders);
      // Playing or not, the live lane's next frame renders in full.
      expect(env.markLiveLaneFull).toHaveBeenCalledTimes(1);
      expect(output.primed).toBe(true);
    }
    expect(fake.named('resolve_realtime_output_frame').map((c) => c.args)).toEqual([{ candidate: 'c1', accepted: true }]);
  });

  it('offers the priming frame of a window that is still opening once its frames were dropped', async () => {
    const held = deferred<boolean>();
    fake.on('set_realtime_output_enabled', () => held.promise);
    fake.on('invalidate_realtime_output_frames', () => ({ enabled: true }));
    const env = environment();
    const output = new CanvasOutputController(env);
    const opened = output.setEnabled(true);
    expect(output.status).toBe('opening');
    env.render = vi.fn(async () => {
      // The render asks for its candidate as it starts; the window finishes opening meanwhile.
      const candidate = newOutputCandidate();
      held.resolve(true);
      await opened;
      return frame(candidate ?? 'none');
    });
    await output.refresh(false);
    expect(env.show).toHaveBeenCalledTimes(1);
    const resolved = fake.named('resolve_realtime_output_frame').at(-1)!.args;
    expect(resolved.accepted).toBe(true);
    expect(resolved.candidate).not.toBe('none');
  });

  it.each([
    ['cancelled', async () => ({ ...frame('c3'), generation: 0, cancelled: true })],
    ['cancelled before it began', async (): Promise<RenderResult> => {
      throw new Error('RENDER_CANCELLED: source image is being replaced');
    }],
  ])('shows no priming render that was %s, and the refresh and a camera start still succeed', async (_, render) => {
    answerEnabled();
    fake.on('set_virtual_camera_enabled', (args) => ({ running: args.enabled }));
    const env = environment();
    env.render = vi.fn(render);
    const output = new CanvasOutputController(env);
    await output.setEnabled(true);
    await output.refresh(false);
    await new VirtualCamera(output).start(false);
    expect(env.render).toHaveBeenCalledTimes(2);
    expect(env.show).not.toHaveBeenCalled();
    expect(fake.named('set_virtual_camera_enabled').map((c) => c.args.enabled)).toEqual([true]);
    expect(fake.named('resolve_realtime_output_frame').filter((c) => c.args.accepted)).toEqual([]);
  });

  it.each([
    ['a rendered frame becomes the preview', () => renderAnswer(4, 4, 0), true],
    ['a failed render leaves the preview as it was', () => Promise.reject(new Error('effect failed')), false],
  ])('priming the editor: %s', async (_, answer, shown) => {
    answerEnabled();
    fake.on('render_effect_stack', answer);
    act(() => useTimelineStore.getState().setPreviewMode('realtime'));
    const source = new ImageData(8, 8);
    useImageStore.setState({ originalImageData: source, imageData: source, previewImageData: source, previewScale: 1 });
    const before = useImageStore.getState().previewPaintSeq;
    const output = new CanvasOutputController(editorPrimingEnvironment);
    await output.setEnabled(true);
    await output.refresh(false);
    expect(fake.named('render_effect_stack')).toHaveLength(1);
    const image = useImageStore.getState();
    expect([image.previewPaintSeq !== before, image.previewImageData !== source]).toEqual([shown, shown]);
    expect(image.previewImageData?.width).toBe(shown ? 4 : 8);
  });

  it('rejects the priming frame when the picture moved during its render', async () => {
    answerEnabled();
    const env = environment();
    let sequence = 0;
    env.paintSequence = () => sequence;
    env.render = vi.fn(async () => ((sequence += 1), frame('c2')));
    const output = new CanvasOutputController(env);
    await output.setEnabled(true);
    await output.refresh(false);
    expect(env.show).not.toHaveBeenCalled();
    expect(fake.named('resolve_realtime_output_frame').at(-1)!.args).toEqual({ candidate: 'c2', accepted: false });
  });
});

describe('virtual camera', () => {
  it('fails a start that is not running with the not-ready text and leaves the window open', async () => {
    answerEnabled();
    const output = new CanvasOutputController(environment());
    const camera = new VirtualCamera(output);
    fake.on('set_virtual_camera_enabled', () => ({ running: false }));
    await expect(camera.start(false)).rejects.toThrow(CAMERA_NOT_READY_TEXT);
    fake.on('set_virtual_camera_enabled', () => ({ running: false, error: 'camera library missing' }));
    await expect(camera.start(false)).rejects.toThrow('camera library missing');
    expect(output.status).toBe('open');
    expect(fake.named('set_virtual_camera_enabled').map((c) => c.args.enabled)).toEqual([true, true]);
  });

  it('takes back a start overtaken by a stop', async () => {
    answerEnabled();
    const output = new CanvasOutputController(environment());
    const camera = new VirtualCamera(output);
    const held = deferred<unknown>();
    fake.on('set_virtual_camera_enabled', (args) => (args.enabled ? held.promise : { running: false }));
    const start = camera.start(false);
    await vi.waitFor(() => expect(fake.named('set_virtual_camera_enabled')).toHaveLength(1), { timeout: 10000 });
    const stop = camera.stop();
    held.resolve({ running: true });
    await Promise.all([start, stop]);
    expect(fake.named('set_virtual_camera_enabled').map((c) => c.args.enabled)).toEqual([true, false, false]);
    expect(fake.named('invalidate_realtime_output_frames')).toHaveLength(0);
  });
});

describe('live mode rules', () => {
  it('leaving live mode stops the camera and closes the window', async () => {
    answerEnabled();
    fake.on('set_virtual_camera_enabled', (args) => ({ running: args.enabled }));
    useTimelineStore.getState().createProject('Live');
    act(() => useTimelineStore.getState().setPreviewMode('realtime'));
    const output = new CanvasOutputController(environment());
    const camera = new VirtualCamera(output);
    renderHook(() => useCanvasOutputPreviewRules(output, camera));
    await act(() => camera.start(false));
    expect(output.status).toBe('open');
    await act(async () => useTimelineStore.getState().setPreviewMode('still'));
    await vi.waitFor(() => expect(output.status).toBe('closed'), { timeout: 10000 });
    expect(fake.named('set_virtual_camera_enabled').map((c) => c.args.enabled)).toEqual([true, false]);
  });

  it('closes a window that turns open outside live mode', async () => {
    answerEnabled();
    fake.on('get_realtime_output_enabled', () => true);
    act(() => useTimelineStore.getState().setPreviewMode('still'));
    const output = new CanvasOutputController(environment());
    const camera = new VirtualCamera(output);
    renderHook(() => useCanvasOutputPreviewRules(output, camera));
    // The first read reports the window open; the rules close it.
    await act(async () => {});
    await act(async () => {});
    expect(fake.named('set_realtime_output_enabled').map((c) => c.args)).toEqual([{ enabled: false }]);
    expect(output.status).toBe('closed');
  });

  it('closes a window found open with no project, without the canvas footer', async () => {
    answerEnabled();
    fake.on('get_realtime_output_enabled', () => true);
    act(() => useTimelineStore.setState({ project: null }));
    const output = new CanvasOutputController(environment());
    renderHook(() => useCanvasOutputClosedWithoutProject(output));
    await act(async () => {});
    await act(async () => {});
    expect(fake.named('set_realtime_output_enabled').map((c) => c.args)).toEqual([{ enabled: false }]);
    expect(output.status).toBe('closed');
  });
});

describe('the Canvas menu commands of the output window', () => {
  it('open it in live mode and close it while it is open; a failed switch is a warning', async () => {
    const { registerShellCommands } = await import('../shell/commandsShell');
    const { getCommand, isCommandEnabled, runCommand } = await import('../shell/commands');
    const { canvasOutput } = await import('./canvasOutput');
    const { useToastStore } = await import('../stores/toastStore');
    const removeCommands = registerShellCommands();
    const available = () => ['canvas.openOutput', 'canvas.closeOutput'].map((id) => isCommandEnabled(getCommand(id)!));
    try {
      answerEnabled();
      useImageStore.setState({ originalImageData: new ImageData(4, 4) });
      act(() => useTimelineStore.getState().setPreviewMode('still'));
      expect(available()).toEqual([false, false]);
      act(() => useTimelineStore.getState().setPreviewMode('realtime'));
      expect(available()).toEqual([true, false]);
      expect(await runCommand('canvas.openOutput')).toBe(true);
      expect(canvasOutput.status).toBe('open');
      expect(available()).toEqual([false, true]);
      expect(await runCommand('canvas.closeOutput')).toBe(true);
      expect(canvasOutput.status).toBe('closed');
      expect(fake.named('set_realtime_output_enabled').map((c) => c.args.enabled)).toEqual([true, false]);

      fake.on('set_realtime_output_enabled', () => {
        throw new Error('no output window');
      });
      await runCommand('canvas.openOutput');
      expect(canvasOutput.status).toBe('closed');
      expect(useToastStore.getState().toasts.at(-1)).toMatchObject({ kind: 'warning', message: "Couldn't change canvas output window\n\nno output window" });
    } finally {
      removeCommands();
      useImageStore.setState({ originalImageData: null });
      act(() => useTimelineStore.getState().setPreviewMode('still'));
    }
  });
});

describe('Canvas output inspector', () => {
  it('disables camera output and installing where the camera is unsupported', async () => {
    fake.on('get_virtual_camera_status', () => ({ running: false, bundled: true, installation: 'unsupported', error: null }));
    fake.on('get_output_diagnostics_mode', () => 'off');
    act(() => useTimelineStore.getState().setPreviewMode('realtime'));
    act(() => useDialogStore.getState().openInspector('canvasOutputPanelOpen'));
    render(<CanvasOutputInspector />);
    await screen.findByText('Camera output is unavailable on this system.');
    expect(screen.getByRole('switch', { name: 'Camera output' }).hasAttribute('disabled')).toBe(true);
    expect(screen.getByRole('button', { name: 'Install camera' }).hasAttribute('disabled')).toBe(true);
    expect(screen.getByRole('switch', { name: 'Output window' }).hasAttribute('disabled')).toBe(false);
    act(() => screen.getByRole('button', { name: 'Close canvas output inspector' }).click());
    expect(useDialogStore.getState().canvasOutputPanelOpen).toBe(false);
  });

  it('keeps the camera output switch focusable, busy, while it stops the camera, and ignores a second press', async () => {
    fake.on('get_virtual_camera_status', () => ({ running: true, bundled: true, installation: 'installed', error: null }));
    fake.on('get_output_diagnostics_mode', () => 'off');
    const held = deferred<null>();
    fake.on('set_virtual_camera_enabled', () => held.promise);
    act(() => useTimelineStore.getState().setPreviewMode('realtime'));
    act(() => useDialogStore.getState().openInspector('canvasOutputPanelOpen'));
    render(<CanvasOutputInspector />);
    const camera = screen.getByRole('switch', { name: 'Camera output' });
    await vi.waitFor(() => expect(camera.getAttribute('aria-checked')).toBe('true'));
    camera.focus();
    await act(async () => camera.click());
    // A switch disabled under the keyboard focus would drop the focus to the page.
    expect([camera.hasAttribute('disabled'), camera.getAttribute('aria-busy'), document.activeElement === camera]).toEqual([false, 'true', true]);
    await act(async () => camera.click());
    await act(async () => held.resolve(null));
    expect(fake.named('set_virtual_camera_enabled').map((c) => c.args)).toEqual([{ enabled: false }]);
    expect(camera.getAttribute('aria-busy')).toBe('false');
  });

  it('reads the camera status again after an action, also when a read was in flight', async () => {
    vi.useFakeTimers();
    try {
      const status = (installation: string) => ({ running: false, bundled: true, installation, error: null });
      const polled = deferred<unknown>();
      const answers: (() => unknown)[] = [() => status('notInstalled'), () => polled.promise, () => status('installed')];
      fake.on('get_virtual_camera_status', () => answers.shift()!());
      fake.on('get_output_diagnostics_mode', () => 'off');
      fake.on('install_virtual_camera', () => null);
      act(() => useTimelineStore.getState().setPreviewMode('realtime'));
      act(() => useDialogStore.getState().openInspector('canvasOutputPanelOpen'));
      render(<CanvasOutputInspector />);
      await act(async () => {});
      // The poll's read is still out when the installation ends.
      await act(() => vi.advanceTimersByTimeAsync(1000));
      await act(async () => screen.getByRole('button', { name: 'Install camera' }).click());
      await act(async () => polled.resolve(status('notInstalled')));
      expect(fake.named('install_virtual_camera').map((c) => c.args)).toEqual([{ remove: false }]);
      expect(fake.named('get_virtual_camera_status')).toHaveLength(3);
      expect(screen.getByRole('button', { name: 'Uninstall camera' })).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });

  it('keeps "Output overlay" on the stored mode: an event beats an older read, a failed change reads again', async () => {
    let stored = 'off';
    const first = deferred<string>();
    const answers: (() => unknown)[] = [() => first.promise, () => stored];
    fake.on('get_virtual_camera_status', () => ({ running: false, bundled: true, installation: 'unsupported', error: null }));
    fake.on('get_output_diagnostics_mode', () => answers.shift()!());
    // Stored, but the editor window could not be told.
    fake.on('set_output_diagnostics_mode', (args) => {
      stored = args.mode as string;
      throw 'event channel closed';
    });
    act(() => useTimelineStore.getState().setPreviewMode('realtime'));
    act(() => useDialogStore.getState().openInspector('canvasOutputPanelOpen'));
    const { container } = render(<CanvasOutputInspector />);
    const shown = () => container.querySelector('.qv-output-overlay')?.textContent;
    await act(async () => {});
    await act(async () => fake.emit('quorvane:output-diagnostics-mode', 'fps'));
    await act(async () => first.resolve('off'));
    expect(shown()).toBe('FPS');
    fireEvent.mouseDown(screen.getByRole('combobox', { name: 'Output overlay' }));
    await act(async () => fireEvent.click(await screen.findByText('Detailed')));
    await vi.waitFor(() => expect(fake.named('get_output_diagnostics_mode')).toHaveLength(2));
    await vi.waitFor(() => expect(shown()).toBe('Detailed'));
  });
});
