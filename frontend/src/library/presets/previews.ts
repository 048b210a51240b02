// Images of user presets, rendered by the native side: details previews deduplicated per
// preset through the pending answer, card thumbnails one at a time in one queue that waits
// while playback is busy.
import { invoke } from '../../bridge';
import { getPlaybackFacts, subscribePlaybackFacts } from '../../canvas/autoRender';
import { useAnimationStore } from '../../timeline/animationStore';

const details = new Map<string, Promise<string>>();
const thumbnails = new Map<string, Promise<string>>();
let queue: Promise<unknown> = Promise.resolve();

/** Extra playback sources (live audio monitoring) that also hold the queue. */
export const playbackHooks: { liveMonitoring: () => boolean } = { liveMonitoring: () => getPlaybackFacts().liveAudioMonitoring };

export function playbackBusy(): boolean {
  const s = useAnimationStore.getState();
  return s.isCachedPlaybackActive || s.timeline.isPlaying || playbackHooks.liveMonitoring();
}

export class Cancelled extends Error {}

function untilIdle(signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(new Cancelled());
    if (!playbackBusy()) return resolve();
    const recheck = () => {
      if (playbackBusy()) return;
      done();
      resolve();
    };
    const stops = [useAnimationStore.subscribe(recheck), subscribePlaybackFacts(recheck)];
    const abort = () => {
      done();
      reject(new Cancelled());
    };
    const done = () => {
      for (const stop of stops) stop();
      signal?.removeEventListener('abort', abort);
    };
    signal?.addEventListener('abort', abort);
  });
}

export function detailsPreview(presetId: string): Promise<string> {
  const cached = details.get(presetId);
  if (cached) return cached;
  const pending = invoke<string>('generate_preset_preview', { presetId, force: false });
  details.set(presetId, pending);
  pending.catch(() => {
    if (details.get(presetId) === pending) details.delete(presetId);
  });
  return pending;
}

export function thumbnailPreview(presetId: string, signal?: AbortSignal): Promise<string> {
  const cached = thumbnails.get(presetId);
  if (cached) return cached;
  const job = queue.then(async () => {
    await untilIdle(signal);
    return invoke<string>('generate_preset_preview', { presetId, force: false, thumbnail: true });
  });
  queue = job.catch(() => undefined);
  // A cancelled wait is not an answer: the next card that shows asks again.
  thumbnails.set(presetId, job);
  let settled = false;
  const forget = () => {
    if (thumbnails.get(presetId) === job) thumbnails.delete(presetId);
  };
  job.then(
    () => {
      settled = true;
    },
    () => {
      settled = true;
      forget();
    },
  );
  // A card that goes away while its job still waits in the queue leaves no answer behind
  // for the card that shows next; a finished answer stays cached.
  signal?.addEventListener('abort', () => settled || forget(), { once: true });
  return job;
}

/** Forgets every cached image (tests). */
export function resetPreviewCaches(): void {
  details.clear();
  thumbnails.clear();
  queue = Promise.resolve();
}
