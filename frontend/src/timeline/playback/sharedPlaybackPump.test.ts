import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridgeModule, fake } from '../../canvas/testing/fakeBridge';

vi.mock('../../bridge', () => bridgeModule);

import type { LiveSharedFrameReader, SharedSlotRead } from './liveRenderPump';
import {
  SHARED_PLAYBACK_FRAME_EVENT as FRAME,
  SHARED_PLAYBACK_STOPPED_EVENT as STOPPED,
  readSharedPlaybackFrame,
  startSharedPlaybackPump,
  type SharedPlaybackEnd,
  type SharedPlaybackPumpOptions,
} from './sharedPlaybackPump';

function frameEvent(runId: number, frameNumber: number, patch: Record<string, unknown> = {}) {
  return { runId, frameNumber, timestamp: frameNumber / 30, generation: 50 + frameNumber, width: 4, height: 2, colorSpace: 'srgb', slot: frameNumber % 8, renderMs: 2, emitMs: 0, droppedFrames: 0, ...patch };
}

const image = (tag: number) => ({ width: 4, height: 2, data: new Uint8ClampedArray([tag]) }) as unknown as ImageData;

let shown: number[];
let ended: SharedPlaybackEnd[];
let reads: { slot: number; generation: number }[];
let slotRead: (token: { slot: number; generation: number }) => SharedSlotRead;

const reader: LiveSharedFrameReader = {
  documentGeneration: () => 'doc-1',
  reinitialize: async () => true,
  readSlot: (token) => {
    reads.push({ slot: token.slot, generation: token.generation });
    return slotRead(token);
  },
  copySlot: (token) => image(token.generation),
};

function options(patch: Partial<SharedPlaybackPumpOptions> = {}): SharedPlaybackPumpOptions {
  return {
    project: { id: 'p' },
    items: [],
    previewScale: 0.5,
    startFrame: 3,
    dropFrames: true,
    reader,
    requestFrame: (cb) => setTimeout(cb, 16),
    cancelFrame: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
    ownedFrames: () => false,
    onFrame: (frame) => shown.push(frame.frameNumber),
    onEnded: (end) => ended.push(end),
    ...patch,
  };
}

const displayFrame = () => vi.advanceTimersByTimeAsync(16);
const listenerCount = () => [...fake.listeners.values()].reduce((n, set) => n + set.size, 0);

beforeEach(() => {
  vi.useFakeTimers();
  fake.reset();
  shown = [];
  ended = [];
  reads = [];
  slotRead = (token) => ({ kind: 'frame', image: image(token.generation) });
  fake.on('start_windows_shared_playback_pump', () => ({ started: true, runId: 4 }));
  fake.on('stop_windows_shared_playback_pump', () => true);
});

afterEach(() => vi.useRealTimers());

describe('shared-buffer playback pump', () => {
  it('starts with the request and shows the newest pending frame once per display frame', async () => {
    const run = await startSharedPlaybackPump(options());
    expect(run?.runId).toBe(4);
    expect(fake.named('start_windows_shared_playback_pump').map((c) => c.args)).toEqual([
      { project: { id: 'p' }, items: [], previewScale: 0.5, startFrame: 3, dropFrames: true, documentGeneration: 'doc-1' },
    ]);
    fake.emit(FRAME, frameEvent(4, 3));
    fake.emit(FRAME, frameEvent(4, 4));
    // Another run's frame and a malformed one are passed over.
    fake.emit(FRAME, frameEvent(9, 5));
    fake.emit(FRAME, frameEvent(4, 6, { width: 0 }));
    await displayFrame();
    expect(shown).toEqual([4]);
    // Nothing new: nothing shown again.
    await displayFrame();
    expect(shown).toEqual([4]);
    // A slot that cannot be read is skipped and the next frame goes on.
    slotRead = () => ({ kind: 'overwritten' });
    fake.emit(FRAME, frameEvent(4, 5));
    await displayFrame();
    slotRead = (token) => ({ kind: 'frame', image: image(token.generation) });
    fake.emit(FRAME, frameEvent(4, 6));
    await displayFrame();
    expect(shown).toEqual([4, 6]);
    expect(reads.map((r) => r.generation)).toEqual([54, 55, 56]);
  });

  it('skips a frame whose slot read throws, and the display goes on', async () => {
    await startSharedPlaybackPump(options());
    slotRead = () => {
      throw new Error('slot mapping lost');
    };
    fake.emit(FRAME, frameEvent(4, 3));
    await displayFrame();
    slotRead = (token) => ({ kind: 'frame', image: image(token.generation) });
    fake.emit(FRAME, frameEvent(4, 4));
    await displayFrame();
    expect(shown).toEqual([4]);
  });

  it('takes owned copies of the slots when asked (frames that go into the cache)', async () => {
    const images: ImageData[] = [];
    await startSharedPlaybackPump(options({ ownedFrames: () => true, onFrame: (_f, img) => images.push(img) }));
    fake.emit(FRAME, frameEvent(4, 3));
    await displayFrame();
    expect(reads).toEqual([]);
    expect(images.map((i) => i.data[0])).toEqual([53]);
  });

  it('a declined start answers null and keeps no listener', async () => {
    fake.on('start_windows_shared_playback_pump', () => ({ started: false, runId: 0 }));
    expect(await startSharedPlaybackPump(options())).toBeNull();
    expect(listenerCount()).toBe(0);
  });

  it('a start answer without a usable run id fails and keeps no listener', async () => {
    fake.on('start_windows_shared_playback_pump', () => ({ started: true, runId: -1 }));
    await expect(startSharedPlaybackPump(options())).rejects.toThrow('Windows playback pump returned an invalid run id');
    expect(listenerCount()).toBe(0);
  });

  it.each([
    [{ runId: 4, reason: 'error', error: 'device lost' }, { reason: 'error', error: 'device lost' }],
    [{ runId: 4, reason: 'stopped', error: null }, { reason: 'stopped', error: null }],
    [{ runId: 4, reason: 'stopped', error: 'late failure' }, { reason: 'error', error: 'late failure' }],
  ])('the stopped event %j ends the run once as %j', async (payload, end) => {
    const run = await startSharedPlaybackPump(options());
    fake.emit(STOPPED, { ...payload, runId: 3 });
    expect(ended).toEqual([]);
    fake.emit(STOPPED, payload);
    fake.emit(STOPPED, payload);
    expect(ended).toEqual([end]);
    expect(listenerCount()).toBe(0);
    // The run is over: a stop sends nothing more.
    await run?.stop();
    expect(fake.named('stop_windows_shared_playback_pump')).toEqual([]);
  });

  it('a stopped event that comes before the start answer ends the run it names', async () => {
    fake.on('start_windows_shared_playback_pump', () => {
      fake.emit(STOPPED, { runId: 4, reason: 'error', error: 'transport lost' });
      return { started: true, runId: 4 };
    });
    await startSharedPlaybackPump(options());
    expect(ended).toEqual([{ reason: 'error', error: 'transport lost' }]);
  });

  it('two stops send one stop command with the run id, and no frame is shown after it', async () => {
    const run = await startSharedPlaybackPump(options());
    fake.emit(FRAME, frameEvent(4, 3));
    await Promise.all([run!.stop(), run!.stop()]);
    await displayFrame();
    expect(fake.named('stop_windows_shared_playback_pump').map((c) => c.args)).toEqual([{ runId: 4 }]);
    expect(shown).toEqual([]);
    expect(ended).toEqual([]);
    expect(listenerCount()).toBe(0);
  });

  it('checks every member of a frame event', () => {
    const good = frameEvent(4, 3);
    expect(readSharedPlaybackFrame(good)).toMatchObject({ runId: 4, frameNumber: 3, slot: 3, generation: 53 });
    const bad: Record<string, unknown>[] = [
      { runId: 0 },
      { runId: 1.5 },
      { frameNumber: -1 },
      { generation: 'x' },
      { width: 0 },
      { height: 2.5 },
      { slot: 256 },
      { colorSpace: 'rec2020' },
      { timestamp: Number.NaN },
      { droppedFrames: -1 },
    ];
    for (const patch of bad) expect(readSharedPlaybackFrame({ ...good, ...patch }), JSON.stringify(patch)).toBeNull();
    expect(readSharedPlaybackFrame(null)).toBeNull();
  });
});
