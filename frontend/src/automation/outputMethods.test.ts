import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => {
  const { fakeBridge } = await import('./fakeBridge');
  return { ...fakeBridge, Channel: class { close() {} } };
});

const { handlers, calls, callNames, resetFakeBridge } = await import('./fakeBridge');
const { dispatchMethod } = await import('./methods');
const { canvasOutput } = await import('../output/canvasOutput');
const { CAMERA_NOT_READY_TEXT } = await import('../output/virtualCamera');
const { liveVideoLayersOf, ownerOf, resetOwnershipForTests } = await import('./ownership');
const { stopClientWork } = await import('./requests');
const { stopAllCaptures, useLiveCaptureStore } = await import('../components/effects/media/liveCapture');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useImageStore } = await import('../stores/imageStore');
const { useTimelineStore } = await import('../stores/timelineStore');

const ctx = { requestId: 'req-1', clientId: 'client-a', expiresAtUnixMs: Date.now() + 60_000 };
const call = (method: string, params: Record<string, unknown> = {}) => dispatchMethod(method, params, ctx);
const image = (id: string, parameters: Record<string, unknown>) => ({ id, kind: 'effect' as const, type: 'image', parameters });

beforeEach(async () => {
  stopAllCaptures();
  // A capture that failed to start keeps its error for its layer; no case starts with one.
  useLiveCaptureStore.setState({ sessions: {} });
  resetFakeBridge();
  handlers.set('set_realtime_output_enabled', (a) => a.enabled);
  await canvasOutput.setEnabled(false);
  resetOwnershipForTests();
  calls.length = 0;
  useLayerStackStore.setState({
    items: [
      image('still', { sourceKind: 'image' }),
      image('screen', { sourceKind: 'live', captureKind: 'screen', captureDeviceId: '7', captureFps: 30 }),
      image('unchosen', { sourceKind: 'live', captureKind: 'window', captureDeviceId: '' }),
      { id: 'fx', kind: 'effect', type: 'invert', parameters: { sourceKind: 'live' } },
    ],
  });
});

describe('output methods', () => {
  it('refuses bad arguments and layers that are not Live Video', async () => {
    const cases: [string, Record<string, unknown>, string][] = [
      ['set_canvas_output', {}, 'enabled must be a boolean'],
      ['set_camera_output', { enabled: 'yes' }, 'enabled must be a boolean'],
      ['set_live_video', { enabled: true }, 'id must be a non-empty string'],
      ['set_live_video', { id: 'screen' }, 'enabled must be a boolean'],
      ['set_live_video', { id: 'gone', enabled: true }, 'Choose a Live Video layer'],
      ['set_live_video', { id: 'still', enabled: true }, 'Choose a Live Video layer'],
      ['set_live_video', { id: 'fx', enabled: false }, 'Choose a Live Video layer'],
    ];
    for (const [method, params, error] of cases) await expect(call(method, params), `${method} ${JSON.stringify(params)}`).rejects.toThrow(error);
    expect(callNames()).toEqual([]);
  });

  it('opens and closes Canvas Output, owned by the client while open', async () => {
    expect(await call('set_canvas_output', { enabled: true })).toEqual({ status: 'open' });
    expect(ownerOf('canvasOutput')).toBe('client-a');
    expect(await call('set_canvas_output', { enabled: false })).toEqual({ status: 'closed' });
    expect(ownerOf('canvasOutput')).toBeUndefined();
    expect(calls.map((c) => [c.name, c.args.enabled])).toEqual([['set_realtime_output_enabled', true], ['set_realtime_output_enabled', false]]);
  });

  it('switches a camera that does not run off again and fails with its error, leaving the window open', async () => {
    const cases: [Record<string, unknown>, string][] = [
      [{ running: false }, CAMERA_NOT_READY_TEXT],
      [{ running: false, error: 'No virtual camera device on this system' }, 'No virtual camera device on this system'],
    ];
    for (const [answer, error] of cases) {
      calls.length = 0;
      handlers.set('set_virtual_camera_enabled', (a) => (a.enabled ? answer : { running: false }));
      await expect(call('set_camera_output', { enabled: true })).rejects.toThrow(error);
      expect(calls.filter((c) => c.name === 'set_virtual_camera_enabled').map((c) => c.args.enabled)).toEqual([true, false]);
      expect([canvasOutput.getStatus(), ownerOf('canvasOutput'), ownerOf('virtualCamera')]).toEqual(['open', 'client-a', undefined]);
    }
  });

  it('starts and stops the camera and answers its status', async () => {
    const status = { running: true, bundled: true, installation: 'installed' };
    handlers.set('set_virtual_camera_enabled', (a) => ({ running: a.enabled }));
    handlers.set('get_virtual_camera_status', () => status);
    expect(await call('set_camera_output', { enabled: true })).toEqual(status);
    expect(callNames().slice(0, 2)).toEqual(['set_realtime_output_enabled', 'set_virtual_camera_enabled']);
    expect([ownerOf('canvasOutput'), ownerOf('virtualCamera')]).toEqual(['client-a', 'client-a']);

    calls.length = 0;
    await call('set_camera_output', { enabled: false });
    expect(calls.map((c) => [c.name, c.args.enabled])).toEqual([['set_virtual_camera_enabled', false], ['get_virtual_camera_status', undefined]]);
    expect(ownerOf('virtualCamera')).toBeUndefined();
  });

  describe("a client's stop", () => {
    it('closes the Canvas Output it opened through the window controller, whose status follows', async () => {
      await call('set_canvas_output', { enabled: true });
      calls.length = 0;
      await stopClientWork('client-a');
      expect(calls.map((c) => [c.name, c.args.enabled])).toEqual([['set_realtime_output_enabled', false]]);
      expect([canvasOutput.getStatus(), ownerOf('canvasOutput')]).toEqual(['closed', undefined]);
      // Opening again asks the native side again.
      expect(await call('set_canvas_output', { enabled: true })).toEqual({ status: 'open' });
      expect(calls.at(-1)?.args).toEqual({ enabled: true });
    });

    it('makes a camera start still under way give up, leaving neither the camera running nor the window open', async () => {
      let reached!: () => void;
      const atStart = new Promise<void>((resolve) => (reached = resolve));
      let answerStart!: (answer: unknown) => void;
      handlers.set('set_virtual_camera_enabled', (a) => {
        if (!a.enabled) return { running: false };
        reached();
        return new Promise((resolve) => (answerStart = resolve));
      });
      const started = call('set_camera_output', { enabled: true });
      await atStart;
      const stopped = stopClientWork('client-a');
      answerStart({ running: true });
      await stopped;
      await started;
      // The start sees the stop and switches the camera off itself; the stop then runs after it.
      expect(calls.filter((c) => c.name === 'set_virtual_camera_enabled').map((c) => c.args.enabled)).toEqual([true, false, false]);
      expect([canvasOutput.getStatus(), ownerOf('canvasOutput'), ownerOf('virtualCamera')]).toEqual(['closed', undefined, undefined]);
    });
  });

  it("starts a layer's capture with its authored settings and stops it", async () => {
    handlers.set('start_desktop_video', () => 'sess-1');
    const started = (await call('set_live_video', { id: 'screen', enabled: true })) as { session: Record<string, unknown> };
    expect(started.session).toEqual(expect.objectContaining({ phase: 'starting', sessionId: 'sess-1', error: null }));
    expect(calls.find((c) => c.name === 'start_desktop_video')?.args).toEqual(expect.objectContaining({ kind: 'screen', sourceId: 7, fps: 30 }));
    expect(liveVideoLayersOf('client-a')).toEqual(['screen']);

    expect(await call('set_live_video', { id: 'screen', enabled: false })).toEqual({ session: null });
    expect(calls.find((c) => c.name === 'stop_live_video')?.args).toEqual({ sessionId: 'sess-1' });
    expect(liveVideoLayersOf(undefined)).toEqual([]);
  });

  it("gives up a capture whose client is stopped while it starts, leaving no native session running", async () => {
    let reached!: () => void;
    const atStart = new Promise<void>((resolve) => (reached = resolve));
    let answerStart!: (sessionId: string) => void;
    handlers.set('start_desktop_video', () => {
      reached();
      return new Promise((resolve) => (answerStart = resolve));
    });
    const started = call('set_live_video', { id: 'screen', enabled: true });
    await atStart;
    await stopClientWork('client-a');
    answerStart('sess-2');
    await expect(started).rejects.toThrow('Live Video capture did not start');
    expect(calls.filter((c) => c.name === 'stop_live_video').map((c) => c.args)).toEqual([{ sessionId: 'sess-2' }]);
    expect([liveVideoLayersOf(undefined), Object.keys(useLiveCaptureStore.getState().sessions)]).toEqual([[], []]);
  });

  it('fails a capture that cannot start with its error, not owned by the client', async () => {
    await expect(call('set_live_video', { id: 'unchosen', enabled: true })).rejects.toThrow('Choose a screen or window first.');
    expect(liveVideoLayersOf(undefined)).toEqual([]);
    expect(liveVideoLayersOf('client-a')).toEqual([]);
  });

  describe('animation file export', () => {
    const song = { kind: 'file', path: '/mix.wav', filename: 'song.wav', durationSecs: 10, inputs: [], offsetSec: 0, musicCategory: 'auto', beatSettings: {}, status: 'ready' };
    beforeEach(() => {
      useImageStore.setState({ originalImageData: { width: 2, height: 2, data: new Uint8ClampedArray(16) } as unknown as ImageData, originalDimensions: { width: 2, height: 2 } });
      useTimelineStore.setState({ audioSource: song as never });
      handlers.set('resolve_automation_export_path', (a) => `/save/${String(a.basename)}.${String(a.extension)}`);
    });
    afterEach(() => {
      useTimelineStore.getState().pause();
      useTimelineStore.setState({ project: null, audioSource: null, previewMode: 'still' });
    });

    it('exports and answers the duration a dropped last frame leaves, as the export dialog does', async () => {
      const cases: [string, number, number, boolean, number][] = [
        ['every frame', 4, 30, false, 4],
        ['the last frame dropped', 4, 30, true, 119 / 30],
        ['a duration on a frame boundary', 2.2, 25, true, 54 / 25],
        ['a one-frame timeline keeps its frame', 1 / 30, 30, true, 1 / 30],
      ];
      for (const [name, duration, rate, drop, expected] of cases) {
        calls.length = 0;
        useTimelineStore.getState().createProject('A', duration, rate);
        useTimelineStore.setState({ project: { ...useTimelineStore.getState().project!, dropLastFrame: drop } });
        const answer = (await call('export_animation_file', {})) as { durationSeconds: number };
        const args = calls.find((c) => c.name === 'export_animation')!.args as { project: { duration: number; dropLastFrame: boolean }; config: { audio?: { outputDurationSecs: number } } };
        expect(args.project.duration, name).toBeCloseTo(expected, 12);
        expect(args.config.audio?.outputDurationSecs, name).toBeCloseTo(expected, 12);
        expect(answer.durationSeconds, name).toBeCloseTo(expected, 12);
        expect(useTimelineStore.getState().project?.duration, name).toBe(duration);
      }
    });

    it('asks for as many frames as the timeline lasts at the frame rate asked', async () => {
      // The export renders duration × the request's project rate frames and encodes them at the config's rate.
      const cases: [string, Record<string, unknown>, number][] = [
        ['the timeline rate', {}, 30],
        ['half the rate', { frameRate: 15 }, 15],
        ['a higher rate', { frameRate: 60 }, 60],
      ];
      for (const [name, params, rate] of cases) {
        calls.length = 0;
        useTimelineStore.getState().createProject('A', 2, 30);
        const answer = (await call('export_animation_file', params)) as { frameRate: number; durationSeconds: number };
        const { project, config } = calls.find((c) => c.name === 'export_animation')!.args as { project: { duration: number; frameRate: number }; config: { frameRate: number } };
        expect([Math.ceil(project.duration * project.frameRate), config.frameRate], name).toEqual([2 * rate, rate]);
        expect([answer.frameRate, answer.durationSeconds], name).toEqual([rate, 2]);
        expect(useTimelineStore.getState().project?.frameRate, name).toBe(30);
      }
    });

    it('stops live playback before exporting, and leaves it playing when a check refuses the export', async () => {
      let playingAtExport: boolean | null = null;
      handlers.set('export_animation', () => void (playingAtExport = useTimelineStore.getState().timeline.isPlaying));
      const cases: [string, Record<string, unknown>, boolean | null, boolean][] = [
        ['an export', {}, false, false],
        ['a refused audio choice', { audioChoice: 'video' }, null, true],
        ['a refused frame rate', { frameRate: -1 }, null, true],
      ];
      for (const [name, params, atExport, playingAfter] of cases) {
        playingAtExport = null;
        useTimelineStore.getState().createProject('A', 4, 30);
        useTimelineStore.setState({ previewMode: 'realtime' });
        useTimelineStore.getState().play();
        expect(useTimelineStore.getState().timeline.isPlaying, name).toBe(true);
        const done = call('export_animation_file', params);
        if (atExport === null) await expect(done, name).rejects.toThrow();
        else await done;
        expect(playingAtExport, name).toBe(atExport);
        expect(useTimelineStore.getState().timeline.isPlaying, name).toBe(playingAfter);
        useTimelineStore.getState().pause();
      }
    });
  });
});
