import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridgeModule, fake } from './testing/fakeBridge';

vi.mock('../bridge', () => bridgeModule);

const ownership = await import('./nativeOwnership');
const commands = await import('./nativePresentCommands');
const { NativePresentRateMeter, frameRateReadout, paintRate, recordPaint } = await import('./frameRateMeter');

const owner = { session: 3, epoch: 2, handoffNonce: 77 };

function health(sequence: number, changes: Record<string, unknown> = {}) {
  return {
    healthy: true,
    initialized: true,
    ...owner,
    revealed: true,
    presentSequence: sequence,
    layerBusy: false,
    admission: { state: 'known', owner },
    ...changes,
  };
}

/** Runs the meter every 250 ms for `steps` steps while the presenter shows `perSecond` frames. */
async function run(meter: InstanceType<typeof NativePresentRateMeter>, clock: { t: number }, steps: number, perSecond: number, changes = {}) {
  for (let i = 0; i < steps; i += 1) {
    clock.t += 250;
    const sequence = Math.floor((clock.t * perSecond) / 1000);
    fake.on('get_native_present_health', () => health(sequence, changes));
    await meter.tick();
  }
}

beforeEach(() => {
  fake.reset();
  ownership.resetNativeOwnershipForTests();
  commands.resetNativeCommandsForTests();
  ownership.activateNativeOwner(owner.session, owner.epoch, owner.handoffNonce);
});

describe('native present rate', () => {
  it('counts the present sequence growth over at least one second for the same owner', async () => {
    const clock = { t: 0 };
    const meter = new NativePresentRateMeter(() => clock.t);
    await run(meter, clock, 4, 48);
    expect(meter.rate).toBe(0); // not yet a whole second of samples
    await run(meter, clock, 4, 48);
    expect(meter.rate).toBeCloseTo(48, 5);
  });

  it.each([
    ['the presenter is unhealthy', { healthy: false }],
    ['the answer names another owner', { admission: { state: 'known', owner: { ...owner, handoffNonce: 78 } } }],
    ['another session answers', { session: 4, admission: { state: 'busy', owner: null } }],
  ])('is 0 when %s', async (_name, changes) => {
    const clock = { t: 0 };
    const meter = new NativePresentRateMeter(() => clock.t);
    await run(meter, clock, 8, 60);
    expect(meter.rate).toBeGreaterThan(0);
    await run(meter, clock, 1, 60, changes);
    expect(meter.rate).toBe(0);
  });

  it('is 0 once nothing arrived for 500 ms', async () => {
    const clock = { t: 0 };
    const meter = new NativePresentRateMeter(() => clock.t);
    await run(meter, clock, 8, 60);
    fake.on('get_native_present_health', () => health(120)); // the sequence of the last step
    for (let i = 0; i < 2; i += 1) {
      clock.t += 250;
      await meter.tick();
    }
    expect(meter.rate).toBeGreaterThan(0);
    clock.t += 250;
    await meter.tick();
    expect(meter.rate).toBe(0);
  });

  it('keeps one health request out at a time', async () => {
    let release!: (v: unknown) => void;
    fake.on('get_native_present_health', () => new Promise((r) => (release = r)));
    const meter = new NativePresentRateMeter(() => 0);
    const first = meter.tick();
    void meter.tick();
    void meter.tick();
    release(health(1));
    await first;
    expect(fake.named('get_native_present_health')).toHaveLength(1);
  });
});

describe('frame-rate readout', () => {
  const base = { measuring: true, realtime: false, rate: 0, projectRate: 60, frameStep: 1, fpsCap: 60 };
  it.each([
    ['no rate yet', {}, '--fps', false, 'Live preview frame rate'],
    ['above half the target', { rate: 31 }, '31fps', false, 'Live preview frame rate'],
    ['below half the target', { rate: 29.4 }, '29fps', true, 'Live preview frame rate is less than 50% of target'],
    ['frame step 2 halves the target', { rate: 16, frameStep: 2.5 }, '16fps', false, 'Live preview frame rate'],
    ['realtime takes the smaller of cap and project rate', { realtime: true, rate: 14, fpsCap: 24, frameStep: 4 }, '14fps', false, 'Live preview frame rate'],
    ['realtime ignores the frame step', { realtime: true, rate: 11, fpsCap: 24, frameStep: 4 }, '11fps', true, 'Live preview frame rate is less than 50% of target'],
    ['not measuring shows the project rate', { measuring: false, rate: 50 }, '60fps', false, 'Frame rate · frame step'],
    ['not measuring with a frame step', { measuring: false, frameStep: 3 }, '60fps ·3', false, 'Frame rate · frame step'],
  ])('%s', (_name, changes, text, low, tooltip) => {
    const label = 'measuring' in changes ? 'Frame rate and frame step' : 'Live preview frame rate';
    expect(frameRateReadout({ ...base, ...changes })).toEqual({ text, low, tooltip, label });
  });

  it('shows nothing when not measuring without a project', () => {
    expect(frameRateReadout({ ...base, measuring: false, projectRate: null })).toBeNull();
  });
});

describe('canvas paint rate', () => {
  it('counts paints over their span, and reads 0 when they span no time', () => {
    recordPaint(10_000);
    recordPaint(10_000);
    expect(paintRate(10_000)).toBe(0);
    recordPaint(10_100);
    expect(paintRate(10_100)).toBe(20);
    expect(paintRate(10_700)).toBe(0);
  });
});
