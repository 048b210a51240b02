// An agent's preview renders beside the canvas's automatic renderer, against a native side that
// supersedes older renders as the render commands do: each answer is held until the test
// releases it, and every new render that is not an export cancels the older ones still running.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridgeModule, fake, renderAnswer } from '../canvas/testing/fakeBridge';

vi.mock('../bridge', () => bridgeModule);

const { AutoRenderer } = await import('../canvas/autoRender');
const { resetRenderClientForTests } = await import('../canvas/renderClient');
const { useRenderStateStore } = await import('../canvas/renderStateStore');
const { dispatchMethod } = await import('./methods');
const { useImageStore } = await import('../stores/imageStore');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useTimelineStore } = await import('../stores/timelineStore');
const { useProjectStore } = await import('../stores/projectStore');
const { setLogForwarder } = await import('../shell/logger');

setLogForwarder(async () => null);

type Item = import('../stores/layerStackStore').StackItem;
const effect = (id: string, v: number): Item => ({ id, kind: 'effect', type: 'filter', enabled: true, parameters: { v } });

const ctx = { requestId: 'req-1', clientId: 'client-a', expiresAtUnixMs: Date.now() + 60_000 };
const call = (method: string, params: Record<string, unknown> = {}) => dispatchMethod(method, { ...params, _requestId: ctx.requestId }, ctx);

// The native side: render generations, the superseding watermark and the stack mirror.
interface Running {
  generation: number;
  exempt: boolean;
  args: Record<string, unknown>;
  answer: () => void;
  cancel: () => void;
}
let running: Running[] = [];
let cancelled: Record<string, unknown>[] = [];
let nextGeneration = 1;
let mirror = 0;
let answered: number[] = [];

function nativeRender(args: Record<string, unknown>): Promise<ArrayBuffer> {
  const generation = nextGeneration++;
  const exempt = args.exportRender === true;
  if (!exempt) {
    for (const r of running.filter((r) => !r.exempt && r.generation < generation)) r.cancel();
  }
  return new Promise((resolve, reject) => {
    const entry: Running = {
      generation,
      exempt,
      args,
      answer: () => {
        running = running.filter((r) => r !== entry);
        // A render that stores the mirror answers the new mirror generation; an animation
        // render that leaves it alone answers 0.
        const stores = args.forAnimation !== true || args.seedParamMirror === true;
        const g = stores ? ++mirror : 0;
        answered.push(g);
        resolve(renderAnswer(4, 2, g));
      },
      cancel: () => {
        running = running.filter((r) => r !== entry);
        cancelled.push(args);
        reject(new Error('RENDER_CANCELLED: superseded by a newer render'));
      },
    };
    running.push(entry);
  });
}

const frames: (() => void)[] = [];
const scheduler = {
  request: (cb: () => void) => frames.push(cb),
  cancel: (id: number) => {
    frames[id - 1] = () => {};
  },
  sleep: (ms: number) => new Promise<void>((r) => setTimeout(r, ms)),
};
const flushFrame = () => frames.splice(0).forEach((cb) => cb());

/** Answers what runs, frame by frame, until `done` holds. */
async function runUntil(done: () => boolean): Promise<void> {
  for (let i = 0; i < 40 && !done(); i += 1) {
    flushFrame();
    for (const r of [...running]) r.answer();
    await vi.advanceTimersByTimeAsync(60);
  }
}

let renderer: InstanceType<typeof AutoRenderer> | null = null;
const source = { width: 4, height: 2, data: new Uint8ClampedArray(4 * 2 * 4) } as unknown as ImageData;

beforeEach(() => {
  vi.useFakeTimers();
  fake.reset();
  frames.length = 0;
  running = [];
  cancelled = [];
  answered = [];
  nextGeneration = 1;
  mirror = 0;
  resetRenderClientForTests();
  fake.on('render_effect_stack', nativeRender);
  fake.on('update_effect_params', nativeRender);
  fake.on('resolve_automation_export_path', (a) => `/artifacts/${String(a.basename)}.${String(a.extension)}`);
  useLayerStackStore.setState({ items: [effect('a', 1)], selectedEffectId: null, selectedEffectIds: [] });
  useTimelineStore.setState({ previewMode: 'still', isAnimationMode: false, project: null, timeline: { isPlaying: false, currentTime: 0, loop: true } });
  useProjectStore.setState({ currentProject: null });
  useRenderStateStore.setState({ renderScale: 0.5, sequentialQualityEnabled: false, autoRenderEnabled: true, isRendering: false });
  useImageStore.getState().setOriginalImage(source, null);
});

afterEach(() => {
  renderer?.dispose();
  renderer = null;
  vi.useRealTimers();
});

describe('a preview asked right after an edit', () => {
  const cases: [string, (method: string) => Promise<unknown>][] = [
    [
      "while the canvas's run waits for its frame",
      async (method) => {
        const asked = call(method, { scale: 1 });
        await vi.advanceTimersByTimeAsync(0);
        flushFrame();
        return asked;
      },
    ],
    [
      "while the canvas's run renders",
      async (method) => {
        flushFrame();
        await vi.advanceTimersByTimeAsync(0);
        expect(running).toHaveLength(1);
        return call(method, { scale: 1 });
      },
    ],
  ];
  for (const method of ['render_preview', 'capture_preview_image']) {
    for (const [when, ask] of cases) {
      it(`${method} ${when}: both renders finish and the answer names the preview's own generation`, async () => {
        renderer = new AutoRenderer(scheduler);
        await runUntil(() => answered.length === 1 && useRenderStateStore.getState().isRendering === false);
        useLayerStackStore.setState({ items: [effect('a', 1), effect('b', 2)] });
        let outcome: { ok: boolean; value: unknown } | null = null;
        void ask(method).then(
          (value) => (outcome = { ok: true, value }),
          (error: unknown) => (outcome = { ok: false, value: String(error) }),
        );
        await runUntil(() => outcome !== null);
        expect(outcome).toMatchObject({ ok: true });
        expect(cancelled).toEqual([]);
        const agentRender = fake.named('render_effect_stack').findIndex((c) => c.args.scale === 1);
        expect((outcome!.value as { generation: number }).generation).toBe(answered[agentRender]);
        expect(answered[agentRender]).toBeGreaterThan(0);
      });
    }
  }
});

describe('the time of the preview renders', () => {
  it('is that of the frame the canvas shows: on twos and more, the first frame of the playhead step', async () => {
    // [frame step, playhead, time rendered] at 10 frames a second
    const cases: [number, number, number][] = [
      [3, 0.5, 0.3],
      [2, 0.75, 0.6],
      [1, 0.55, 0.55],
    ];
    for (const [frameStep, playhead, time] of cases) {
      useTimelineStore.getState().createProject('A', 1, 10);
      useTimelineStore.getState().setProjectFrameStep(frameStep);
      useTimelineStore.setState((s) => ({ previewMode: 'animation', isAnimationMode: true, timeline: { ...s.timeline, currentTime: playhead } }));
      for (const method of ['render_preview', 'capture_preview_image']) {
        const before = fake.named('render_effect_stack').length;
        let done = false;
        const pending = call(method, { scale: 1 }).finally(() => (done = true));
        await runUntil(() => done);
        await pending;
        const asked = fake.named('render_effect_stack').slice(before).find((c) => c.args.scale === 1);
        expect(asked?.args.timelineTime as number, `${method} on step ${frameStep}`).toBeCloseTo(time, 12);
      }
    }
  });
});

describe('answered generations', () => {
  // The preview renders are the editor's preview, rendered as the canvas renders it (its frame
  // takes a generation of its own also in animation mode).
  it('of the preview renders are those of the frames rendered, in still and in animation mode', async () => {
    const cases: [string, boolean][] = [
      ['still mode', false],
      ['animation mode', true],
    ];
    for (const [mode, animated] of cases) {
      if (animated) {
        useTimelineStore.getState().createProject('A', 4, 30);
        useTimelineStore.setState({ previewMode: 'animation', isAnimationMode: true });
      }
      const seen: number[] = [];
      for (const method of ['render_preview', 'capture_preview_image']) {
        const before = answered.length;
        const pending = call(method, { scale: 1 });
        await runUntil(() => answered.length > before);
        const answer = (await pending) as { generation: number };
        expect(answer.generation, `${method} in ${mode}`).toBe(answered[answered.length - 1]);
        seen.push(answer.generation);
      }
      expect(
        seen.every((g, i) => g > 0 && (i === 0 || g > seen[i - 1])),
        `${mode}: fresh frames are told apart (${seen.join(', ')})`,
      ).toBe(true);
    }
  });
});

describe('the last render time', () => {
  // The canvas's own renders record the moment their frame was shown; a preview an agent asks
  // for takes its place on the canvas and is recorded the same way, not as its duration.
  it('after a preview render is the moment its frame was shown', async () => {
    vi.setSystemTime(new Date('2030-01-01T00:00:00Z'));
    for (const method of ['render_preview', 'capture_preview_image', 'run_perf_probe']) {
      useRenderStateStore.setState({ lastRenderTime: null });
      const asked = Date.now();
      let done = false;
      const pending = call(method, { scale: 1, iterations: 1 }).finally(() => (done = true));
      await runUntil(() => done);
      await pending;
      const recorded = useRenderStateStore.getState().lastRenderTime;
      expect(recorded, method).not.toBeNull();
      expect(recorded!, method).toBeGreaterThanOrEqual(asked);
      expect(recorded!, method).toBeLessThanOrEqual(Date.now());
      expect(((await call('get_render_metrics')) as { lastRenderTimeMs: number }).lastRenderTimeMs, method).toBe(recorded);
    }
  });
});
