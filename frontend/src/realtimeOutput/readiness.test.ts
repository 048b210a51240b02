import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridgeModule, fake } from '../canvas/testing/fakeBridge';

vi.mock('../bridge', () => bridgeModule);

const readiness = await import('./readiness');
const {
  CanvasOutputPage,
  FLUSH_EVENT,
  SESSION_EVENT,
  activationGenerationOf,
  firstCharacters,
  makeTransportIdentity,
} = readiness;

const quietConsole = () => ({ error: vi.fn(), warn: vi.fn() });

// A fresh document: its generation and nonce counter start again.
const newDocument = () => delete (globalThis as unknown as Record<string, unknown>).__quorvaneCanvasOutputDocument;

beforeEach(() => {
  fake.reset();
  newDocument();
});

describe('activation generation of the page address', () => {
  it.each([
    ['?activationGeneration=1', 1],
    ['?x=1&activationGeneration=42', 42],
    ['?activationGeneration=9007199254740991', 9007199254740991],
    ['', null],
    ['?activationGeneration=', null],
    ['?activationGeneration=0', null],
    ['?activationGeneration=-3', null],
    ['?activationGeneration=1.5', null],
    ['?activationGeneration=1e3', null],
    ['?activationGeneration=9007199254740992', null],
    ['?activationGeneration=abc', null],
  ])('%s reads %s', (search, expected) => {
    expect(activationGenerationOf(search)).toBe(expected);
  });
});

describe('transport identity', () => {
  it('keeps one document generation and raises the nonce for every identity', () => {
    const a = makeTransportIdentity(3);
    const b = makeTransportIdentity(4);
    expect(a.documentGeneration).toBe(b.documentGeneration);
    expect(a.documentGeneration.length).toBeGreaterThan(0);
    expect(new TextEncoder().encode(a.documentGeneration).length).toBeLessThanOrEqual(128);
    expect([a.transportNonce, b.transportNonce]).toEqual([1, 2]);
    expect(b.activationGeneration).toBe(4);
    newDocument();
    expect(makeTransportIdentity(4).documentGeneration).not.toBe(a.documentGeneration);
  });

  it('fails once the nonce would pass the largest safe integer', () => {
    const first = makeTransportIdentity(1);
    (globalThis as unknown as Record<string, { lastNonce: number }>).__quorvaneCanvasOutputDocument.lastNonce =
      Number.MAX_SAFE_INTEGER - 1;
    expect(makeTransportIdentity(1).transportNonce).toBe(Number.MAX_SAFE_INTEGER);
    expect(() => makeTransportIdentity(1)).toThrow('Canvas Output transport nonce space is exhausted');
    expect(first.transportNonce).toBe(1);
  });
});

describe('readiness handshake', () => {
  it('listens first, binds its identity, then acknowledges the readiness generation', async () => {
    const order: string[] = [];
    fake.on('get_realtime_output_readiness_generation', () => {
      order.push(`readiness after ${[...fake.listeners.keys()].join(', ')}`);
      return 7;
    });
    fake.on('acknowledge_realtime_output_readiness', () => (order.push('acknowledge'), true));
    const page = new CanvasOutputPage({ search: '?activationGeneration=5', console: quietConsole() });
    await page.start();

    expect(order).toEqual([`readiness after ${SESSION_EVENT}, ${FLUSH_EVENT}`, 'acknowledge']);
    const bind = fake.named('get_realtime_output_readiness_generation')[0].args;
    expect(bind).toEqual({ activationGeneration: 5, documentGeneration: page.identity!.documentGeneration, transportNonce: 1 });
    expect(fake.named('acknowledge_realtime_output_readiness')[0].args).toEqual({ ...bind, readinessGeneration: 7 });
    expect(page.state).toBe('ready');
    expect(page.readinessGeneration).toBe(7);
  });

  interface FailureCase {
    name: string;
    search: string;
    readiness: () => unknown;
    acknowledge: () => unknown;
    logged: string;
    asked: boolean;
    acknowledged: boolean;
  }
  it.each<FailureCase>([
    {
      name: 'an address without a generation never asks',
      search: '?x=1',
      readiness: () => 1,
      acknowledge: () => true,
      logged: 'Canvas Output activation generation is missing or invalid',
      asked: false,
      acknowledged: false,
    },
    {
      name: 'a refused binding is not acknowledged',
      search: '?activationGeneration=2',
      readiness: () => Promise.reject('Canvas Output is not initializing'),
      acknowledge: () => true,
      logged: 'Canvas Output is not initializing',
      asked: true,
      acknowledged: false,
    },
    {
      name: 'a rejected acknowledgement',
      search: '?activationGeneration=2',
      readiness: () => 3,
      acknowledge: () => false,
      logged: 'Canvas Output readiness generation was rejected',
      asked: true,
      acknowledged: true,
    },
    {
      name: 'a readiness generation that is not a positive integer',
      search: '?activationGeneration=2',
      readiness: () => 0,
      acknowledge: () => true,
      logged: 'Canvas Output readiness generation was rejected',
      asked: true,
      acknowledged: false,
    },
  ])('$name: logged, and the page stays', async ({ search, readiness: answer, acknowledge, logged, asked, acknowledged }) => {
    fake.on('get_realtime_output_readiness_generation', answer);
    fake.on('acknowledge_realtime_output_readiness', acknowledge);
    const out = quietConsole();
    const page = new CanvasOutputPage({ search, console: out });
    await page.start();
    expect(page.state).toBe('failed');
    expect(out.error).toHaveBeenCalledWith('Failed to establish native Canvas Output readiness', logged);
    expect(fake.named('get_realtime_output_readiness_generation').length > 0).toBe(asked);
    expect(fake.named('acknowledge_realtime_output_readiness').length > 0).toBe(acknowledged);
  });

  it('sends nothing once the window closed during the handshake', async () => {
    let answer!: (generation: number) => void;
    fake.on('get_realtime_output_readiness_generation', () => new Promise<number>((r) => (answer = r)));
    const page = new CanvasOutputPage({ search: '?activationGeneration=1', console: quietConsole() });
    const started = page.start();
    await vi.waitUntil(() => fake.named('get_realtime_output_readiness_generation').length === 1);
    page.dispose();
    answer(1);
    await started;
    expect(fake.named('acknowledge_realtime_output_readiness')).toHaveLength(0);
    expect(page.state).toBe('closed');
    expect(fake.listeners.get(SESSION_EVENT)?.size ?? 0).toBe(0);
  });
});

describe('session and flush', () => {
  async function readyPage(options: { flushTelemetry?: () => Promise<void> } = {}) {
    fake.on('get_realtime_output_readiness_generation', () => 1);
    fake.on('acknowledge_realtime_output_readiness', () => true);
    fake.on('acknowledge_realtime_output_presentation_flush', () => true);
    const out = quietConsole();
    const page = new CanvasOutputPage({ search: '?activationGeneration=1', console: out, ...options });
    await page.start();
    return { page, out };
  }
  const acks = () => fake.named('acknowledge_realtime_output_presentation_flush').map((c) => c.args);

  it('follows the session the editor tells it', async () => {
    const { page } = await readyPage();
    expect(page.session).toBeNull();
    fake.emit(SESSION_EVENT, 4);
    expect(page.session).toBe(4);
    fake.emit(SESSION_EVENT, 'five');
    fake.emit(SESSION_EVENT, -1);
    expect(page.session).toBe(4);
  });

  it('acknowledges a flush of its session and ignores those of another', async () => {
    const { page } = await readyPage();
    fake.emit(SESSION_EVENT, 2);
    fake.emit(FLUSH_EVENT, { requestId: 9, session: 3, acceptedSequence: 4 });
    fake.emit(FLUSH_EVENT, { requestId: 10, session: 2, acceptedSequence: null });
    await page.flushInProgress();
    expect(acks()).toEqual([{ requestId: 10, session: 2, success: true }]);
  });

  it('serves a flush that came during the handshake once ready', async () => {
    let answer!: (generation: number) => void;
    fake.on('get_realtime_output_readiness_generation', () => new Promise<number>((r) => (answer = r)));
    fake.on('acknowledge_realtime_output_readiness', () => true);
    const page = new CanvasOutputPage({ search: '?activationGeneration=1', console: quietConsole() });
    const started = page.start();
    await vi.waitUntil(() => fake.named('get_realtime_output_readiness_generation').length === 1);
    fake.emit(FLUSH_EVENT, { requestId: 1, session: 1 });
    expect(acks()).toHaveLength(0);
    answer(1);
    await started;
    await page.flushInProgress();
    expect(acks()).toEqual([{ requestId: 1, session: 1, success: true }]);
  });

  it('runs one flush at a time', async () => {
    let finish!: () => void;
    const { page } = await readyPage({ flushTelemetry: () => new Promise<void>((r) => (finish = r)) });
    fake.emit(FLUSH_EVENT, { requestId: 1, session: 1 });
    fake.emit(FLUSH_EVENT, { requestId: 2, session: 1 });
    const running = page.flushInProgress();
    finish();
    await running;
    expect(acks().map((a) => a.requestId)).toEqual([1]);
  });

  it('reports a failed flush with its text cut to 512 characters', async () => {
    const long = '\u{1F600}'.repeat(600);
    const { page, out } = await readyPage({ flushTelemetry: () => Promise.reject(new Error(long)) });
    fake.emit(FLUSH_EVENT, { requestId: 5, session: 1 });
    await page.flushInProgress();
    const [ack] = acks();
    expect(ack).toMatchObject({ requestId: 5, session: 1, success: false });
    expect(ack.error).toBe('\u{1F600}'.repeat(512));
    expect(out.warn).toHaveBeenCalledWith('Failed to flush realtime output presentation metrics', ack.error);
  });

  it.each([
    ['abc', 3, 'abc'],
    ['abcdef', 3, 'abc'],
    ['a\u{1F600}b', 2, 'a\u{1F600}'],
  ])('firstCharacters(%j, %i) is %j', (text, max, expected) => {
    expect(firstCharacters(text, max)).toBe(expected);
  });
});
