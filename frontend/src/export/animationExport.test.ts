import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('../documents/testBridge')).testBridge);
const { handlers, calls } = await import('../documents/testBridge');
const { useExportRunningStore } = await import('../effects/availability');
const { useDialogStore } = await import('../stores/dialogStore');
const { useImageStore } = await import('../stores/imageStore');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useToastStore } = await import('../stores/toastStore');
const { useErrorBannerStore } = await import('../stores/errorBannerStore');
const { useAnimationStore } = await import('../timeline/animationStore');
const { useProjectStore } = await import('../stores/projectStore');
const { documentParts } = await import('../documents/documentParts');
const flow = await import('./animationExport');

function deferred() {
  let resolve!: (v: unknown) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const choices = { format: 'mp4' as const, codec: 'h264', quality: 85, audio: 'none' as const, keepFrames: true, encoderUsable: true };
const toasts = () => useToastStore.getState().toasts.map((t) => t.message);
const stage = () => flow.useAnimationExportStore.getState().stage;
const progress = (status: string, currentFrame = 3) => ({ currentFrame, totalFrames: 30, percentage: 10, status });

// Resolves once the export command has been called.
async function started(name = 'export_animation') {
  await vi.waitFor(() => expect(calls.some((c) => c.name === name)).toBe(true));
}

describe('the export flow', () => {
  let run: ReturnType<typeof deferred>;

  beforeEach(() => {
    calls.length = 0;
    handlers.clear();
    run = deferred();
    handlers.set('plugin:dialog|save', () => '/out/clip.mp4');
    handlers.set('export_animation', () => run.promise);
    handlers.set('retry_encode_animation', () => run.promise);
    handlers.set('cancel_animation_export', () => null);
    useToastStore.setState({ toasts: [] });
    useAnimationStore.getState().createProject('Clip', 1, 30);
    useProjectStore.setState({ currentProject: { name: 'Clip' } as never });
    useImageStore.setState({ originalDimensions: { width: 1921, height: 1081 }, imagePath: '/media/clip.png' });
    useLayerStackStore.setState({ items: [] });
    useDialogStore.getState().openExportDialog('animation');
  });

  afterEach(() => {
    run.resolve(null);
    flow.useAnimationExportStore.setState({ stage: 'configure', progress: null, error: null, lastConfig: null });
    useProjectStore.setState({ currentProject: null });
  });

  it.each([
    ['an image', 'Untitled Animation', '/media/Shot 01.png', 'Shot 01.mp4'],
    ['a video', 'take.mov', '/media/take.mov', 'take.mp4'],
  ])('names the export of %s opened as a document after its file, as Save does', async (_kind, timelineName, path, expected) => {
    // A media document has no project record; its timeline's name is not the document's.
    useProjectStore.setState({ currentProject: null });
    useAnimationStore.getState().createProject(timelineName, 1, 30);
    useImageStore.setState({ imagePath: path });
    void flow.startAnimationExport(choices);
    await started();
    const save = calls.find((c) => c.name === 'plugin:dialog|save')!.args as { options: { defaultPath: string } };
    expect(save.options.defaultPath.split('/').at(-1)).toBe(expected);
  });

  it('sends the even output size, the dropped-frame duration and the format rules', async () => {
    useAnimationStore.getState().setProjectDropLastFrame(true);
    void flow.startAnimationExport({ ...choices, format: 'gif', codec: null });
    await started();
    const args = calls.find((c) => c.name === 'export_animation')!.args as { project: { duration: number }; config: Record<string, unknown> };
    expect(args.project.duration).toBeCloseTo(29 / 30, 12);
    expect(args.config).toMatchObject({ outputPath: '/out/clip.mp4', format: 'gif', codec: 'h264', keepFrames: false, resolution: [1922, 1082], frameRate: 30, quality: 85 });
    expect(args.config.audio).toBeUndefined();
    const save = calls.find((c) => c.name === 'plugin:dialog|save')!.args as { options: { defaultPath: string; filters: unknown } };
    expect(save.options.filters).toEqual([{ name: 'GIF', extensions: ['gif'] }]);
    expect(save.options.defaultPath.endsWith('Clip.gif')).toBe(true);
    expect(useExportRunningStore.getState().running).toBe(true);
    run.resolve(null);
    await vi.waitFor(() => expect(useDialogStore.getState().exportDialogOpen).toBe(false));
    expect(useExportRunningStore.getState().running).toBe(false);
  });

  it('exports a disabled preset region as silent: its keyframes go to the renderer disabled, the document keeps them as they are', async () => {
    const s = useAnimationStore.getState();
    const off = s.applyPreset('fx-a', 'threshold', 'pulse', 100);
    const on = s.applyPreset('fx-b', 'threshold', 'pulse', 100);
    const manual = s.addTrack('fx-a', 'sigma');
    s.addKeyframe(manual.id, 0.5, 4);
    s.setRegionsDisabled([off.id], true);
    void flow.startAnimationExport(choices);
    await started();
    type Sent = { tracks: { id: string; keyframes: { presetInstanceId?: string; disabled?: boolean }[] }[] };
    const sent = (calls.find((c) => c.name === 'export_animation')!.args as { project: Sent }).project;
    const flags = (p: Sent, trackId: string) => p.tracks.find((t) => t.id === trackId)!.keyframes.map((k) => k.disabled === true);
    expect(flags(sent, off.trackId)).toEqual([true, true, true]);
    expect(flags(sent, on.trackId)).toEqual([false, false, false]);
    expect(flags(sent, manual.id)).toEqual([false]);
    // Enabling the region again brings its keyframes back: the record itself is untouched.
    const kept = useAnimationStore.getState().project as unknown as Sent;
    expect(flags(kept, off.trackId)).toEqual([false, false, false]);
    run.resolve(null);
  });

  it('sizes the output from the preview at full scale, else from the source through the stack', () => {
    // A stack whose rendered size the page cannot work out alone: the preview's output tells.
    useImageStore.setState({ previewOutputDimensions: { width: 701, height: 300 }, previewScale: 0.5 });
    try {
      expect(flow.exportOutputSize()).toEqual({ width: 1402, height: 600 });
      useImageStore.setState({ previewScale: 0 });
      expect(flow.exportOutputSize()).toEqual({ width: 1921, height: 1081 });
      // A stack that keeps the canvas size: the source's own size at every preview scale, not
      // the preview's rounded-down sides divided by the scale (1920 x 1080 at half scale).
      for (const [scale, preview] of [
        [0.5, { width: 960, height: 540 }],
        [0.37, { width: 710, height: 399 }],
        [1, { width: 1921, height: 1081 }],
      ] as const) {
        useImageStore.setState({ previewOutputDimensions: preview, previewScale: scale });
        expect(flow.exportOutputSize()).toEqual({ width: 1921, height: 1081 });
      }
      // A source just opened is its own preview until the first render answers.
      const source = { width: 64, height: 48, data: new Uint8ClampedArray(64 * 48 * 4) } as unknown as ImageData;
      useImageStore.getState().setOriginalImage(source, '/media/small.png');
      expect(flow.exportOutputSize()).toEqual({ width: 64, height: 48 });
    } finally {
      useImageStore.setState({ previewOutputDimensions: null, previewScale: 0.5 });
    }
  });

  it('never steps the frame count back within a phase when events arrive out of order', async () => {
    void flow.startAnimationExport(choices);
    await started();
    const shown = () => flow.useAnimationExportStore.getState().progress?.currentFrame;
    // Workers finish frames 1 to 4 of 4; their events reach the page as 1, 3, 2, 4.
    const rendering = (n: number) => ({ currentFrame: n, totalFrames: 4, percentage: n * 25, status: 'rendering' });
    const seen: (number | undefined)[] = [];
    for (const n of [1, 3, 2, 4]) {
      flow.onExportProgress(rendering(n));
      seen.push(shown());
    }
    expect(seen).toEqual([1, 3, 3, 4]);
    // A new phase starts from its own count.
    flow.onExportProgress({ currentFrame: 0, totalFrames: 10, percentage: 0, status: 'encoding', message: 'Starting encode…' });
    expect([stage(), shown()]).toEqual(['encoding', 0]);
  });

  it('keeps "Cancelling…" through later progress and closes with "Export cancelled"', async () => {
    void flow.startAnimationExport(choices);
    await started();
    flow.onExportProgress(progress('rendering'));
    expect(stage()).toBe('rendering');
    await flow.cancelAnimationExport();
    expect(calls.some((c) => c.name === 'cancel_animation_export')).toBe(true);
    for (const status of ['rendering', 'encoding', 'temporal-preroll']) flow.onExportProgress(progress(status, 9));
    expect(stage()).toBe('cancelling');
    expect(flow.useAnimationExportStore.getState().progress?.currentFrame).toBe(3);
    run.reject(JSON.stringify({ kind: 'cancelled', message: 'Export cancelled' }));
    await vi.waitFor(() => expect(toasts()).toContain('Export cancelled'));
    expect(stage()).toBe('configure');
    expect(useDialogStore.getState().exportDialogOpen).toBe(false);
    expect(useExportRunningStore.getState().running).toBe(false);
  });

  it.each(['export', 'retry'])('a Cancel that reaches the native side before the %s has begun its session still stops it', async (which) => {
    // The native side as it answers: a cancel raises the flag of the session the run has
    // begun, and with none begun yet it finds nothing to stop; the run ends as its flag says.
    let begun = false;
    let flag = false;
    handlers.set('cancel_animation_export', () => {
      if (begun) flag = true;
      return null;
    });
    const finish = () => (flag ? run.reject(JSON.stringify({ kind: 'cancelled', message: 'Export cancelled' })) : run.resolve(null));
    if (which === 'retry') {
      flow.useAnimationExportStore.setState({
        stage: 'error',
        error: { kind: 'encode', message: 'x', exit_code: 1, frames_dir: '/tmp/f', command: null, last_stderr_lines: null, full_stderr: null },
        lastConfig: { outputPath: '/out/clip.mp4', format: 'mp4', codec: 'h264', quality: 85, resolution: [2, 2], frameRate: 30, keepFrames: true },
      });
      void flow.retryAnimationEncode({ format: 'mp4', codec: 'h264', quality: 85 });
      await started('retry_encode_animation');
    } else {
      void flow.startAnimationExport(choices);
      await started();
    }
    await flow.cancelAnimationExport();
    expect(stage()).toBe('cancelling');
    // The run begins its session and tells its first progress.
    begun = true;
    flow.onExportProgress(progress(which === 'retry' ? 'encoding' : 'rendering', 1));
    await vi.waitFor(() => expect(flag).toBe(true));
    // Later progress sends nothing more: the cancel has reached the session.
    flow.onExportProgress(progress('rendering', 2));
    expect(stage()).toBe('cancelling');
    finish();
    await vi.waitFor(() => expect(toasts()).toContain('Export cancelled'));
    expect(toasts()).not.toContain('Export complete');
    expect(useDialogStore.getState().exportDialogOpen).toBe(false);
    expect(calls.filter((c) => c.name === 'cancel_animation_export')).toHaveLength(2);
  });

  it('sends a Cancel once when the run has already told its progress', async () => {
    void flow.startAnimationExport(choices);
    await started();
    flow.onExportProgress(progress('rendering', 1));
    await flow.cancelAnimationExport();
    for (const n of [2, 3]) flow.onExportProgress(progress('rendering', n));
    run.reject(JSON.stringify({ kind: 'cancelled', message: 'Export cancelled' }));
    await vi.waitFor(() => expect(toasts()).toContain('Export cancelled'));
    expect(calls.filter((c) => c.name === 'cancel_animation_export')).toHaveLength(1);
  });

  it.each([
    ['kept frames', '/tmp/frames-of-clip', 1],
    ['no frames on disk', null, 0],
  ])('a cancelled export with %s leaves nothing behind once the dialog has closed', async (_what, framesDir, discards) => {
    handlers.set('discard_animation_export_artifacts', () => {
      // Removed while the dialog still shows the cancel: nothing else can start meanwhile.
      expect(useDialogStore.getState().exportDialogOpen).toBe(true);
      return null;
    });
    void flow.startAnimationExport(choices);
    await started();
    await flow.cancelAnimationExport();
    run.reject(JSON.stringify({ kind: 'cancelled', message: 'Export cancelled', frames_dir: framesDir, total_frames: 30 }));
    await vi.waitFor(() => expect(toasts()).toContain('Export cancelled'));
    expect(useDialogStore.getState().exportDialogOpen).toBe(false);
    expect(calls.filter((c) => c.name === 'discard_animation_export_artifacts')).toHaveLength(discards);
  });

  it.each([
    ['a frames-folder render that stopped part way', { kind: 'render', message: 'PNG data write failed for /tmp/f/frame_000004.png: No space left on device' }, true, 1],
    ['kept frames that cannot be encoded', { kind: 'io', message: 'Export frames incomplete: 4 of 30 frames rendered; export again' }, true, 1],
    ['a raw-pipe failure (no frames kept)', { kind: 'encode', message: 'FFmpeg exited with code 1' }, false, 0],
    ['an encode failure that keeps its frames for a retry', { kind: 'encode', message: 'FFmpeg exited with code 1', frames_dir: '/tmp/frames-of-clip', total_frames: 30 }, true, 0],
  ])('%s leaves no frames behind that nothing can retry', async (_what, answer, kept, discards) => {
    handlers.set('get_animation_export_session', () => (kept ? { frames_dir: '/tmp/frames-of-clip', total_frames: 30, project_id: 'p' } : null));
    handlers.set('discard_animation_export_artifacts', () => {
      expect(stage()).toBe('rendering');
      return null;
    });
    void flow.startAnimationExport(choices);
    await started();
    run.reject(JSON.stringify(answer));
    await vi.waitFor(() => expect(stage()).toBe('error'));
    expect(flow.useAnimationExportStore.getState().error?.message).toBe(answer.message);
    expect(calls.filter((c) => c.name === 'discard_animation_export_artifacts')).toHaveLength(discards);
  });

  it('shows a renderer crash as the error of the export and ignores the run that ends after it', async () => {
    void flow.startAnimationExport(choices);
    await started();
    flow.onRendererCrashDuringExport({ error: 'RENDERER_CRASH: boom' });
    expect(flow.useAnimationExportStore.getState().error).toMatchObject({ kind: 'render', message: 'RENDERER_CRASH: boom' });
    expect(calls.filter((c) => c.name === 'cancel_animation_export')).toHaveLength(1);
    expect(useExportRunningStore.getState().running).toBe(true);
    run.reject(JSON.stringify({ kind: 'cancelled', message: 'Export cancelled' }));
    await vi.waitFor(() => expect(useExportRunningStore.getState().running).toBe(false));
    expect(stage()).toBe('error');
    expect(useDialogStore.getState().exportDialogOpen).toBe(true);
    flow.useAnimationExportStore.setState({ stage: 'rendering' });
    flow.onRendererCrashDuringExport({});
    expect(flow.useAnimationExportStore.getState().error?.message).toBe('Renderer crashed during export');
  });

  it('removes the kept frames of a run that a renderer crash ended, before the next export can start', async () => {
    const session = { frames_dir: '/tmp/f', total_frames: 30, project_id: 'p' };
    let kept: typeof session | null = session;
    const busyAtDiscard: boolean[] = [];
    handlers.set('get_animation_export_session', () => kept);
    handlers.set('discard_animation_export_artifacts', () => {
      busyAtDiscard.push(useExportRunningStore.getState().running);
      kept = null;
      return null;
    });
    void flow.startAnimationExport(choices);
    await started();
    flow.onRendererCrashDuringExport({ error: 'boom' });
    run.reject(JSON.stringify({ kind: 'cancelled', message: 'Export cancelled', frames_dir: '/tmp/f' }));
    await vi.waitFor(() => expect(useExportRunningStore.getState().running).toBe(false));
    expect(busyAtDiscard).toEqual([true]);
    expect(kept).toBeNull();
    expect(flow.useAnimationExportStore.getState().error).toMatchObject({ kind: 'render', message: 'boom' });
  });

  it('enters the error state on an encode failure and retries next to the previous path', async () => {
    void flow.startAnimationExport(choices);
    await started();
    run.reject(JSON.stringify({ kind: 'encode', message: 'FFmpeg failed', exit_code: 1, frames_dir: '/tmp/f', command: 'ffmpeg', last_stderr_lines: ['x'], full_stderr: 'x' }));
    await vi.waitFor(() => expect(stage()).toBe('error'));
    expect(flow.useAnimationExportStore.getState().error?.frames_dir).toBe('/tmp/f');
    run = deferred();
    handlers.set('plugin:dialog|save', () => '/out/again');
    void flow.retryAnimationEncode({ format: 'mov', codec: 'prores', quality: 70 });
    await started('retry_encode_animation');
    expect(stage()).toBe('encoding');
    const saves = calls.filter((c) => c.name === 'plugin:dialog|save');
    expect((saves.at(-1)!.args as { options: { defaultPath: string } }).options.defaultPath).toBe('/out/Clip.mov');
    const retry = calls.find((c) => c.name === 'retry_encode_animation')!.args as { config: Record<string, unknown> };
    expect(retry.config).toMatchObject({ outputPath: '/out/again.mov', format: 'mov', codec: 'prores', quality: 70, resolution: [1922, 1082] });
  });

  it('a GIF retry sends no audio, and a later retry to a video format carries the export’s audio again', async () => {
    const audio = { sourcePath: '/media/mix.wav', trimInSecs: 0, trimOutSecs: 1, outputDurationSecs: 1, enabled: true as const, volume: 0.5 };
    const failure = { kind: 'encode', message: 'FFmpeg failed', exit_code: 1, frames_dir: '/tmp/f', command: 'ffmpeg', last_stderr_lines: ['x'], full_stderr: 'x' };
    const lastConfig = { outputPath: '/out/clip.mp4', format: 'mp4' as const, codec: 'h264', quality: 85, resolution: [2, 2] as [number, number], frameRate: 30, keepFrames: true, audio };
    flow.useAnimationExportStore.setState({ stage: 'error', error: failure, lastConfig });
    const retried = () => calls.filter((c) => c.name === 'retry_encode_animation').map((c) => (c.args as { config: Record<string, unknown> }).config);
    handlers.set('plugin:dialog|save', () => '/out/again.gif');
    void flow.retryAnimationEncode({ format: 'gif', codec: null, quality: 85 });
    await started('retry_encode_animation');
    run.reject(JSON.stringify(failure));
    await vi.waitFor(() => expect(stage()).toBe('error'));
    run = deferred();
    handlers.set('plugin:dialog|save', () => '/out/again.webm');
    void flow.retryAnimationEncode({ format: 'webm', codec: 'vp9', quality: 85 });
    await vi.waitFor(() => expect(retried()).toHaveLength(2));
    const [gif, webm] = retried();
    expect(gif).toMatchObject({ format: 'gif', codec: 'h264' });
    expect(gif).not.toHaveProperty('audio');
    expect(webm).toMatchObject({ outputPath: '/out/again.webm', format: 'webm', codec: 'vp9', audio });
  });

  it('a cancelled retry keeps offering the kept frames: another retry, or Discard', async () => {
    const failure = { kind: 'encode', message: 'FFmpeg failed', exit_code: 1, frames_dir: '/tmp/f', command: 'ffmpeg', last_stderr_lines: ['x'], full_stderr: 'x' };
    handlers.set('get_animation_export_session', () => ({ frames_dir: '/tmp/f', total_frames: 30, project_id: 'p' }));
    handlers.set('discard_animation_export_artifacts', () => null);
    void flow.startAnimationExport(choices);
    await started();
    run.reject(JSON.stringify(failure));
    await vi.waitFor(() => expect(stage()).toBe('error'));
    run = deferred();
    void flow.retryAnimationEncode({ format: 'mp4', codec: 'h264', quality: 85 });
    await started('retry_encode_animation');
    flow.onExportProgress(progress('encoding', 1));
    await flow.cancelAnimationExport();
    run.reject(JSON.stringify({ kind: 'cancelled', message: 'Export cancelled', frames_dir: '/tmp/f', total_frames: 30, exit_code: null, command: null, last_stderr_lines: null, full_stderr: null }));
    await vi.waitFor(() => expect(toasts()).toContain('Export cancelled'));
    // The dialog still shows the failure that kept the frames, and nothing removed them.
    expect(stage()).toBe('error');
    expect(flow.useAnimationExportStore.getState().error).toMatchObject({ kind: 'encode', message: 'FFmpeg failed', frames_dir: '/tmp/f' });
    expect(useDialogStore.getState().exportDialogOpen).toBe(true);
    expect(useExportRunningStore.getState().running).toBe(false);
    expect(calls.filter((c) => c.name === 'discard_animation_export_artifacts')).toHaveLength(0);
    // A further retry starts from them.
    run = deferred();
    calls.length = 0;
    void flow.retryAnimationEncode({ format: 'mov', codec: 'prores', quality: 70 });
    await started('retry_encode_animation');
    run.reject(JSON.stringify({ kind: 'cancelled', message: 'Export cancelled', frames_dir: '/tmp/f', total_frames: 30 }));
    await vi.waitFor(() => expect(stage()).toBe('error'));
    // Discard removes them and closes.
    await flow.discardExportFrames();
    expect(calls.filter((c) => c.name === 'discard_animation_export_artifacts')).toHaveLength(1);
    expect(toasts()).toContain('Discarded rendered frames');
    expect(useDialogStore.getState().exportDialogOpen).toBe(false);
  });

  it.each([
    ['a live video layer', () => useLayerStackStore.setState({ items: [{ id: 'l', kind: 'effect', type: 'image', enabled: true, parameters: { sourceKind: 'live' } }] as never }), flow.LIVE_VIDEO_REFUSED, true],
    [
      'a live video layer inside a mask',
      () =>
        useLayerStackStore.setState({
          items: [{ id: 'h', kind: 'effect', type: 'glow', enabled: true, mask: { children: [{ id: 'l', kind: 'effect', type: 'image', enabled: true, parameters: { sourceKind: 'live' } }] } }] as never,
        }),
      flow.LIVE_VIDEO_REFUSED,
      true,
    ],
    ['no encoder', () => {}, flow.NO_ENCODER, false],
  ])('refuses to start with %s', async (_what, arrange, message, usable) => {
    arrange();
    await flow.startAnimationExport({ ...choices, encoderUsable: usable });
    expect(toasts()).toContain(message);
    expect(calls.map((c) => c.name)).not.toContain('plugin:dialog|save');
    expect(stage()).toBe('configure');
  });

  it.each(['export', 'retry'])('a second %s click while the path dialog is up starts nothing', async (which) => {
    if (which === 'retry') {
      flow.useAnimationExportStore.setState({
        stage: 'error',
        error: { kind: 'encode', message: 'x', exit_code: 1, frames_dir: '/tmp/f', command: null, last_stderr_lines: null, full_stderr: null },
        lastConfig: { outputPath: '/out/clip.mp4', format: 'mp4', codec: 'h264', quality: 85, resolution: [2, 2], frameRate: 30, keepFrames: true },
      });
    }
    const command = which === 'retry' ? 'retry_encode_animation' : 'export_animation';
    const paths = [deferred(), deferred()];
    let asked = 0;
    handlers.set('plugin:dialog|save', () => paths[asked++].promise);
    const click = () => (which === 'retry' ? flow.retryAnimationEncode({ format: 'mp4', codec: 'h264', quality: 85 }) : flow.startAnimationExport(choices));
    const first = click();
    const second = click();
    paths[0].resolve('/out/a.mp4');
    paths[1]?.resolve('/out/b.mp4');
    await started(command);
    run.resolve(null);
    await Promise.all([first, second]);
    expect(asked).toBe(1);
    expect(calls.filter((c) => c.name === command)).toHaveLength(1);
    expect(useExportRunningStore.getState().running).toBe(false);
  });

  it('a second Discard click, or a Retry encode click, while the kept frames are removed sends nothing more', async () => {
    const kept = { kind: 'encode', message: 'x', exit_code: 1, frames_dir: '/tmp/f', command: null, last_stderr_lines: null, full_stderr: null };
    const lastConfig = { outputPath: '/out/clip.mp4', format: 'mp4' as const, codec: 'h264', quality: 85, resolution: [2, 2] as [number, number], frameRate: 30, keepFrames: true };
    flow.useAnimationExportStore.setState({ stage: 'error', error: kept, lastConfig });
    const removal = deferred();
    handlers.set('discard_animation_export_artifacts', () => removal.promise);
    const first = flow.discardExportFrames();
    const second = flow.discardExportFrames();
    const retry = flow.retryAnimationEncode({ format: 'mp4', codec: 'h264', quality: 85 });
    removal.resolve(null);
    await Promise.all([first, second, retry]);
    expect(calls.filter((c) => c.name === 'discard_animation_export_artifacts')).toHaveLength(1);
    expect(calls.map((c) => c.name)).not.toContain('plugin:dialog|save');
    expect(toasts()).toEqual(['Discarded rendered frames']);
    expect(useDialogStore.getState().exportDialogOpen).toBe(false);
  });

  it.each([
    ['export', 'closed', () => flow.closeAnimationExportDialog()],
    ['retry', 'closed', () => flow.closeAnimationExportDialog()],
    ['export', 'hidden by another dialog', () => useDialogStore.getState().openExportDialog('still')],
  ])('the %s of a dialog %s while it was prepared starts nothing', async (which, _how, leave) => {
    if (which === 'retry') {
      flow.useAnimationExportStore.setState({
        stage: 'error',
        error: { kind: 'encode', message: 'x', exit_code: 1, frames_dir: '/tmp/f', command: null, last_stderr_lines: null, full_stderr: null },
        lastConfig: { outputPath: '/out/clip.mp4', format: 'mp4', codec: 'h264', quality: 85, resolution: [2, 2], frameRate: 30, keepFrames: true },
      });
    }
    const path = deferred();
    handlers.set('plugin:dialog|save', () => path.promise);
    const click = which === 'retry' ? flow.retryAnimationEncode({ format: 'mp4', codec: 'h264', quality: 85 }) : flow.startAnimationExport(choices);
    await vi.waitFor(() => expect(calls.some((c) => c.name === 'plugin:dialog|save')).toBe(true));
    leave();
    path.resolve('/out/a.mp4');
    run.resolve(null);
    await click;
    expect(calls.map((c) => c.name)).not.toContain(which === 'retry' ? 'retry_encode_animation' : 'export_animation');
    expect(stage()).not.toMatch(/rendering|encoding/);
    expect(useExportRunningStore.getState().running).toBe(false);
  });

  it('ends quietly when the save dialog is cancelled', async () => {
    handlers.set('plugin:dialog|save', () => null);
    await flow.startAnimationExport(choices);
    expect(calls.map((c) => c.name)).not.toContain('export_animation');
    expect(stage()).toBe('configure');
    expect(toasts()).toEqual([]);
  });

  it.each<[string, () => void, 'export' | 'retry']>([
    ['the opened media file', () => useImageStore.setState({ imagePath: '/media/source.mp4' }), 'export'],
    [
      'the base video',
      () => {
        const base = { videoId: 'v1', path: '/media/source.mp4', filename: 'source.mp4', width: 4, height: 4, frameRate: 30, frameCount: 30, duration: 1, hasAudio: true, trimIn: 0, trimOut: 30 };
        documentParts().setVideoSource(base);
      },
      'export',
    ],
    [
      'a video layer inside a group',
      () =>
        useLayerStackStore.setState({
          items: [{ id: 'g', kind: 'group', type: 'group', name: 'G', enabled: true, children: [{ id: 'v', kind: 'effect', type: 'image', name: 'V', enabled: true, parameters: { sourceKind: 'video', videoPath: '/media/source.mp4' } }] }] as never,
        }),
      'export',
    ],
    ['a file input of the audio mix', () => void documentParts().restoreAudio({ inputs: [{ id: 'a', kind: 'file', path: '/media/source.mp4' }] }, null), 'export'],
    ['the audio a retry carries', () => undefined, 'retry'],
  ])('refuses to write the export over %s, which it would replace', async (_what, arrange, which) => {
    arrange();
    handlers.set('plugin:dialog|save', () => '/media/source.mp4');
    useErrorBannerStore.setState({ entries: [] });
    try {
      if (which === 'retry') {
        const audio = { sourcePath: '/media/source.mp4', trimInSecs: 0, trimOutSecs: 1, outputDurationSecs: 1, enabled: true as const };
        const kept = { kind: 'encode', message: 'x', exit_code: 1, frames_dir: '/tmp/f', command: null, last_stderr_lines: null, full_stderr: null };
        const lastConfig = { outputPath: '/out/clip.mp4', format: 'mp4' as const, codec: 'h264', quality: 85, resolution: [2, 2] as [number, number], frameRate: 30, keepFrames: true, audio };
        flow.useAnimationExportStore.setState({ stage: 'error', error: kept, lastConfig });
        await flow.retryAnimationEncode({ format: 'mp4', codec: 'h264', quality: 85 });
        expect(stage()).toBe('error');
      } else {
        await flow.startAnimationExport(choices);
        expect(stage()).toBe('configure');
      }
      expect(calls.map((c) => c.name)).not.toContain(which === 'retry' ? 'retry_encode_animation' : 'export_animation');
      const title = which === 'retry' ? 'Animation retry failed' : 'Animation export failed';
      expect(useErrorBannerStore.getState().entries.map((e) => [e.title, e.detail])).toEqual([[title, `${flow.OUTPUT_IS_SOURCE}: /media/source.mp4`]]);
      expect(useDialogStore.getState().exportDialogOpen).toBe(true);
    } finally {
      documentParts().setVideoSource(null);
      documentParts().clearAudio();
    }
  });
});

describe('the project audio an export carries', () => {
  const runtime = () => import('../audio/audioRuntime');
  const source = () => useAnimationStore.getState().audioSource as { status: string; path?: string; inputs: { id: string; path: string }[] } | null;
  // The prepared mix is named by the inputs it holds: "a+b-muted" mixes a with a muted b.
  const mixOf = (inputs: { path: string; muted: boolean }[]) => `/cache/${inputs.map((i) => i.path.split('/').pop()!.replace('.wav', '') + (i.muted ? '-muted' : '')).join('+')}.wav`;
  // Set, the next preparation waits for it; `held` keeps every one taken until the test ends.
  let hold: ReturnType<typeof deferred> | null;
  const held: ReturnType<typeof deferred>[] = [];
  let run: ReturnType<typeof deferred>;

  beforeEach(async () => {
    const { documentParts } = await import('../documents/documentParts');
    (await runtime()).installAudio();
    documentParts().clearAudio();
    calls.length = 0;
    handlers.clear();
    hold = null;
    run = deferred();
    handlers.set('probe_audio_source', (a) => ({ filename: String(a.path).split('/').pop(), durationSecs: 3 }));
    handlers.set('prepare_audio_mix', async (a) => {
      const wait = hold;
      hold = null;
      if (wait) {
        held.push(wait);
        await wait.promise;
      }
      return { path: mixOf(a.inputs as { path: string; muted: boolean }[]), leaseId: null };
    });
    handlers.set('analyze_audio', () => ({ frameCount: 1, durationSecs: 3, rateHz: 10, rms: [0], bands: [], bandEdgesHz: [], onsets: [], beats: [] }));
    handlers.set('cancel_audio_analysis', () => null);
    handlers.set('plugin:dialog|save', () => '/out/clip.mp4');
    handlers.set('export_animation', () => run.promise);
    useToastStore.setState({ toasts: [] });
    useErrorBannerStore.setState({ entries: [] });
    useAnimationStore.getState().createProject('Clip', 3, 30);
    useImageStore.setState({ originalDimensions: { width: 64, height: 48 }, imagePath: '/media/clip.png' });
    useLayerStackStore.setState({ items: [] });
    useDialogStore.getState().openExportDialog('animation');
    const r = await runtime();
    await r.attachAudioFile('/music/a.wav');
    await vi.waitFor(() => expect(source()?.status).toBe('ready'));
  });

  afterEach(async () => {
    run.resolve(null);
    for (const h of held.splice(0)) h.resolve(null);
    await vi.waitFor(() => expect(flow.useAnimationExportStore.getState().stage).toBe('configure'));
    flow.useAnimationExportStore.setState({ stage: 'configure', progress: null, error: null, lastConfig: null });
    // The rebuild an edit left pending has answered before the next test clears the audio.
    await vi.waitFor(() => expect(source()?.status).not.toBe('analyzing'));
  });

  const exported = async () => {
    await started();
    return (calls.find((c) => c.name === 'export_animation')!.args as { config: { audio?: { sourcePath: string; trimOutSecs: number } } }).config.audio;
  };

  it.each<[string, (r: Awaited<ReturnType<typeof runtime>>) => Promise<void> | void, string]>([
    ['a second input muted a moment ago', (r) => r.editAudioClip(source()!.inputs[1].id, { kind: 'muted', muted: true }), '/cache/a+b-muted.wav'],
    [
      'a third input whose mix is still being prepared',
      async (r) => {
        hold = deferred();
        await r.attachAudioFile('/music/c.wav');
      },
      '/cache/a+b+c.wav',
    ],
    [
      'the only input, added while no mix was prepared yet',
      async (r) => {
        r.detachAudio();
        hold = deferred();
        await r.attachAudioFile('/music/d.wav');
      },
      '/cache/d.wav',
    ],
  ])('exports the mix of the inputs as they are: %s', async (_name, edit, mix) => {
    const r = await runtime();
    await r.attachAudioFile('/music/b.wav');
    await vi.waitFor(() => expect(source()?.path).toBe('/cache/a+b.wav'));
    await vi.waitFor(() => expect(source()?.status).toBe('ready'));
    await edit(r);
    void flow.startAnimationExport({ ...choices, audio: 'project' });
    expect(await exported()).toMatchObject({ sourcePath: mix, trimOutSecs: 3 });
  });

  it('exports the prepared mix as it is while it is ready, without preparing it again', async () => {
    calls.length = 0;
    void flow.startAnimationExport({ ...choices, audio: 'project' });
    expect((await exported())?.sourcePath).toBe('/cache/a.wav');
    expect(calls.map((c) => c.name)).not.toContain('prepare_audio_mix');
  });

  it('fails the export with the failure of the mix after a rebuild of it failed, exporting no older mix', async () => {
    const r = await runtime();
    handlers.set('prepare_audio_mix', () => {
      throw 'ffprobe failed (exit Some(1)): file:/music/a.wav: Invalid data found when processing input';
    });
    r.editAudioClip(source()!.inputs[0].id, { kind: 'gain', gain: 0.5 });
    await vi.waitFor(() => expect(source()?.status).toBe('error'));
    useErrorBannerStore.setState({ entries: [] });
    await flow.startAnimationExport({ ...choices, audio: 'project' });
    expect(calls.map((c) => c.name)).not.toContain('export_animation');
    expect(useErrorBannerStore.getState().entries.map((e) => [e.title, e.detail])).toEqual([
      ['Animation export failed', 'Could not prepare audio mix: ffprobe failed (exit Some(1)): file:/music/a.wav: Invalid data found when processing input'],
    ]);
    expect(stage()).toBe('configure');
  });
});
