import { afterEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../bridge', async () => (await import('../testing/bridge')).bridgeModule);
import { setPlaybackFacts } from '../../canvas/autoRender';
import { calls, handlers, resetBridge } from '../testing/bridge';
import { playbackBusy, thumbnailPreview } from './previews';

const previewCalls = () => calls.filter((c) => c.name === 'generate_preset_preview');
const settleMonitoredQueue = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

afterEach(() => {
  setPlaybackFacts({ liveAudioMonitoring: false });
  resetBridge();
});

describe('preset thumbnails during live audio monitoring', () => {
  it('counts monitoring as busy and renders the thumbnail once monitoring stops', async () => {
    handlers.set('generate_preset_preview', (args) => `data:${String(args.presetId)}`);
    setPlaybackFacts({ liveAudioMonitoring: true });
    expect(playbackBusy()).toBe(true);
    const answer = thumbnailPreview('monitored-preset');
    await settleMonitoredQueue();
    expect(previewCalls()).toEqual([]);
    setPlaybackFacts({ liveAudioMonitoring: false });
    await settleMonitoredQueue();
    expect(previewCalls()).toHaveLength(1);
    await expect(answer).resolves.toBe('data:monitored-preset');
  });
});
