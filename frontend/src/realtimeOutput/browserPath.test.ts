// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridgeModule, fake } from '../canvas/testing/fakeBridge';

vi.mock('../bridge', () => bridgeModule);

const { parseFrameAnswer } = await import('./frameAnswer');
const { FramePuller } = await import('./framePuller');
const { MetricsReporter } = await import('./metricsReporter');
const { BrowserOutputPage, CLEAR_EVENT, FRAME_EVENT } = await import('./browserPath');
const { FLUSH_EVENT, SESSION_EVENT } = await import('./readiness');

const quietConsole = () => ({ error: vi.fn(), warn: vi.fn() });

/** A frame answer: 18-byte header, then `tail` bytes. */
function answer(o: { width?: number; height?: number; space?: number; sequence?: bigint; transport?: number; tail?: number }) {
  const width = o.width ?? 2;
  const height = o.height ?? 1;
  const transport = o.transport ?? 0;
  const tail = o.tail ?? (transport === 0 ? width * height * 4 : 1);
  const bytes = new Uint8Array(18 + tail);
  const view = new DataView(bytes.buffer);
  view.setUint32(0, width, true);
  view.setUint32(4, height, true);
  view.setUint8(8, o.space ?? 0);
  view.setBigUint64(9, o.sequence ?? 1n, true);
  view.setUint8(17, transport);
  return bytes.buffer;
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

beforeEach(() => {
  fake.reset();
  delete (globalThis as unknown as Record<string, unknown>).__quorvaneCanvasOutputDocument;
});

describe('frame answer', () => {
  it.each([
    ['a short answer', new Uint8Array(17).buffer, 'realtime output frame is shorter than its 18-byte header'],
    ['a bad colour-space tag', answer({ space: 7 }), 'unknown realtime output colour-space tag: 7'],
    ['sequence 0', answer({ sequence: 0n }), 'invalid realtime output frame sequence: 0'],
    ['a sequence past the safe range', answer({ sequence: 2n ** 53n }), 'invalid realtime output frame sequence: 9007199254740992'],
    ['no pixels', answer({ width: 0, tail: 0 }), 'invalid realtime output frame dimensions: 0 x 1'],
    ['a wrong length', answer({ tail: 7 }), 'realtime output frame length 25 != 26'],
    ['a long slot answer', answer({ transport: 2, tail: 2 }), 'realtime output shared acknowledgement length 20 != 19'],
    ['an unknown transport', answer({ transport: 1 }), 'unknown realtime output transport tag: 1'],
  ])('fails for %s', (_, bytes, text) => {
    expect(() => parseFrameAnswer(bytes)).toThrow(text);
  });

  it('reads inline pixels, a shared slot and an empty answer', () => {
    const inline = parseFrameAnswer(answer({ space: 1, sequence: 9n }));
    expect(inline).toMatchObject({ transport: 'inline', width: 2, height: 1, colorSpace: 'display-p3', sequence: 9 });
    expect(inline && 'pixels' in inline && inline.pixels.length).toBe(8);
    expect(parseFrameAnswer(answer({ transport: 2, tail: 1 }))).toMatchObject({ transport: 'shared', slot: 0 });
    expect(parseFrameAnswer(new ArrayBuffer(0))).toBeNull();
  });
});

describe('frame puller', () => {
  function puller(answers: ((after: number) => Promise<unknown>)[]) {
    const takes: number[] = [];
    const presented: number[] = [];
    const errors: string[] = [];
    const p = new FramePuller({
      take: (after) => {
        takes.push(after);
        return answers.shift()!(after);
      },
      present: (frame) => presented.push(frame.sequence),
      recordError: (stage) => errors.push(stage),
      console: quietConsole(),
    });
    return { p, takes, presented, errors };
  }

  it('pulls the highest waiting sequence once after the pull in flight', async () => {
    const first = deferred<unknown>();
    const { p, takes, presented } = puller([() => first.promise, async () => answer({ sequence: 5n })]);
    p.request(3);
    p.request(4);
    p.request(5);
    expect(takes).toEqual([0]);
    first.resolve(answer({ sequence: 3n }));
    await p.whenIdle();
    expect(takes).toEqual([0, 3]);
    expect(presented).toEqual([3, 5]);
    p.request(5);
    expect(takes).toHaveLength(2);
  });

  it('records the stage of a failure and discards a cleared pull', async () => {
    const held = deferred<unknown>();
    const { p, presented, errors } = puller([
      async () => {
        throw new Error('gone');
      },
      async () => new Uint8Array(3).buffer,
      () => held.promise,
    ]);
    p.request(1);
    await p.whenIdle();
    p.request(1);
    await p.whenIdle();
    p.request(2);
    p.request(3);
    p.clear();
    held.resolve(answer({ sequence: 2n }));
    await p.whenIdle();
    expect(errors).toEqual(['framePull', 'frameParse']);
    expect(presented).toEqual([]);
  });

  it('takes a frame again inline when its shared slot cannot be used', async () => {
    const { p, takes, presented, errors } = puller([
      async () => answer({ transport: 2, sequence: 4n }),
      async () => answer({ sequence: 4n }),
    ]);
    p.request(1);
    await p.whenIdle();
    expect([takes, presented, errors]).toEqual([[0, 0], [4], ['sharedConsume']]);
  });
});

describe('metrics reporter', () => {
  const presented = (sequence: number) =>
    ({ kind: 'appPresented', sequence, presentedAtMs: 1, transport: 'inline', presenter: 'canvas2d' }) as const;

  it('reports 16 at once, the rest after its delay, and counts what a full queue drops', async () => {
    const batches: { session: number; appPresented: unknown[]; droppedSamples: number }[] = [];
    const timers: (() => void)[] = [];
    let hold = deferred<unknown>();
    const reporter = new MetricsReporter({
      session: 2,
      send: (batch) => (batches.push(batch), hold.promise),
      setTimer: (cb) => timers.push(cb),
      clearTimer: () => {},
    });
    for (let i = 1; i <= 16; i += 1) reporter.record(presented(i));
    expect(batches.map((b) => b.appPresented.length)).toEqual([16]);
    // 65 more while the report is out: the queue keeps 64 and counts one dropped.
    for (let i = 17; i <= 81; i += 1) reporter.record(presented(i));
    expect(reporter.queued).toBe(64);
    const next = deferred<unknown>();
    const answered = hold;
    hold = next;
    answered.resolve(2);
    next.resolve(2);
    await reporter.flush();
    expect(batches.map((b) => b.appPresented.length)).toEqual([16, 16, 16, 16, 16]);
    expect(batches[1].droppedSamples).toBe(1);
    expect(batches.every((b) => b.session === 2)).toBe(true);
    reporter.record(presented(90));
    expect(batches).toHaveLength(5);
    timers.at(-1)!();
    await reporter.flush();
    expect(batches.at(-1)!.appPresented).toEqual([{ sequence: 90, presentedAtMs: 1, transport: 'inline', presenter: 'canvas2d' }]);
  });

  it('counts a failed report as dropped and takes a newer session from the answer', async () => {
    const answers: (() => unknown)[] = [
      () => {
        throw new Error('refused');
      },
      () => 7,
    ];
    const sent: { session: number; droppedSamples: number }[] = [];
    const out = quietConsole();
    const reporter = new MetricsReporter({
      session: 3,
      send: async (batch) => (sent.push(batch), answers.shift()!()),
      console: out,
      setTimer: () => 0,
      clearTimer: () => {},
    });
    reporter.record(presented(1));
    reporter.record({ kind: 'error', identity: 'framePull' });
    await expect(reporter.flush()).rejects.toThrow('refused');
    expect(out.warn).toHaveBeenCalledWith('Failed to report realtime output presentation metrics', 'refused');
    expect(reporter.dropped).toBe(2);
    reporter.record(presented(2));
    await reporter.flush();
    expect(sent[1]).toMatchObject({ session: 3, droppedSamples: 2 });
    expect([reporter.session, reporter.dropped]).toEqual([7, 0]);
  });
});

describe('browser path page', () => {
  let host: HTMLDivElement;
  beforeEach(() => {
    host = document.createElement('div');
    document.body.appendChild(host);
  });
  afterEach(() => host.remove());

  function answerHandshake() {
    fake.on('get_realtime_output_presentation_session', () => 1);
    fake.on('get_realtime_output_readiness_generation', () => 4);
    fake.on('acknowledge_realtime_output_readiness', () => true);
    fake.on('take_realtime_output_frame', () => new ArrayBuffer(0));
    fake.on('report_realtime_output_app_presentations', () => 1);
  }

  it('never acknowledges readiness without an activation generation in its address', async () => {
    answerHandshake();
    const out = quietConsole();
    const page = new BrowserOutputPage({ search: '?token=x', host, console: out });
    await page.start();
    expect(fake.named('acknowledge_realtime_output_readiness')).toHaveLength(0);
    expect(out.error).toHaveBeenCalledWith(
      'Failed to subscribe to realtime output frames',
      'Canvas Output activation generation is missing or invalid',
    );
    page.dispose();
  });

  it('pulls from sequence 1 with its identity, then follows frame events and answers flushes', async () => {
    answerHandshake();
    const page = new BrowserOutputPage({ search: '?activationGeneration=3', host, console: quietConsole() });
    await page.start();
    expect(page.state).toBe('pulling');
    const identity = page.identity!;
    expect(fake.named('take_realtime_output_frame')[0].args).toEqual({
      ...identity,
      afterSequence: 0,
      sharedFrameTransport: false,
    });
    fake.emit(FRAME_EVENT, 2);
    fake.emit(FLUSH_EVENT, { requestId: 8, session: 1, acceptedSequence: 2 });
    await page.flushInProgress();
    expect(fake.named('acknowledge_realtime_output_presentation_flush').map((c) => c.args)).toEqual([
      { requestId: 8, session: 1, success: true },
    ]);
    page.dispose();
  });

  /** Waits until no flush runs any more (one may follow another). */
  async function flushesDone(page: InstanceType<typeof BrowserOutputPage>) {
    for (let running = page.flushInProgress(); running; running = page.flushInProgress()) await running;
  }

  it('serves the newest flush that came while another ran once that one is answered', async () => {
    answerHandshake();
    const page = new BrowserOutputPage({ search: '?activationGeneration=3', host, console: quietConsole() });
    await page.start();
    const held = deferred<unknown>();
    fake.on('take_realtime_output_frame', () => held.promise);
    // The first flush waits for the pull of its accepted sequence; two more come meanwhile.
    fake.emit(FLUSH_EVENT, { requestId: 1, session: 1, acceptedSequence: 2 });
    fake.emit(FLUSH_EVENT, { requestId: 2, session: 1, acceptedSequence: 2 });
    fake.emit(FLUSH_EVENT, { requestId: 3, session: 1, acceptedSequence: 2 });
    fake.emit(FLUSH_EVENT, { requestId: 4, session: 9, acceptedSequence: 2 });
    held.resolve(answer({ sequence: 2n }));
    await flushesDone(page);
    expect(fake.named('acknowledge_realtime_output_presentation_flush').map((c) => c.args)).toEqual([
      { requestId: 1, session: 1, success: true },
      { requestId: 3, session: 1, success: true },
    ]);
    page.dispose();
  });

  it.each([CLEAR_EVENT, SESSION_EVENT, FLUSH_EVENT, FRAME_EVENT, 'get_realtime_output_presentation_session', 'get_realtime_output_readiness_generation'])(
    'sends nothing more and keeps no subscription once the window closed at %s',
    async (step) => {
      answerHandshake();
      const out = quietConsole();
      const page = new BrowserOutputPage({ search: '?activationGeneration=3', host, console: out });
      const listen = vi.mocked(bridgeModule.listen);
      type Listen = (event: string, handler: (e: { event: string; payload: unknown }) => void) => Promise<() => boolean>;
      const plainListen = listen.getMockImplementation() as Listen;
      listen.mockImplementation(async (event, handler) => {
        const unlisten = await plainListen(event, handler);
        if (event === step) page.dispose();
        return unlisten;
      });
      for (const name of ['get_realtime_output_presentation_session', 'get_realtime_output_readiness_generation']) {
        const plain = fake.handlers.get(name)!;
        fake.on(name, (args) => {
          if (name === step) page.dispose();
          return plain(args);
        });
      }
      try {
        await page.start();
      } finally {
        listen.mockImplementation(plainListen);
      }
      expect(page.state).toBe('closed');
      expect(fake.named('acknowledge_realtime_output_readiness')).toHaveLength(0);
      expect(fake.named('take_realtime_output_frame')).toHaveLength(0);
      expect([...fake.listeners.values()].every((set) => set.size === 0)).toBe(true);
      expect(out.error).not.toHaveBeenCalled();
    },
  );
});
