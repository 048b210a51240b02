// Starts the project audio in the page: the document's audio part and the timeline audio
// player following the audio source and the transport.
import { reportError } from '../shell/notify';
import { useAnimationStore } from '../timeline/animationStore';
import { installAudio, isKnownMissingAudioFailure, playbackSources } from './audioRuntime';
import { mixSources, type AudioSourceRecord } from './audioSource';
import { liveAudioHooks } from './liveHooks';
import { TimelineAudioPlayer, type MediaElement } from './timelineAudio';

let player: TimelineAudioPlayer | null = null;

function host(): HTMLElement {
  let el = document.getElementById('qv-timeline-audio');
  if (!el) {
    el = document.createElement('div');
    el.id = 'qv-timeline-audio';
    el.hidden = true;
    document.body.appendChild(el);
  }
  return el;
}

/** The player of the timeline audio (null before the page installs it). */
export function timelineAudioPlayer(): TimelineAudioPlayer | null {
  return player;
}

/**
 * Shows a failure of the timeline audio player. The player tries again at every step of the
 * playhead (a track that cannot start is asked to play on each one), so one failure keeps one
 * banner entry instead of adding one per step. A file the project audio already shows as
 * missing has told the user so.
 */
export function reportTimelineAudioError(title: string, error: unknown): void {
  if (isKnownMissingAudioFailure(error)) return;
  const detail = error instanceof Error ? error.message : String(error);
  reportError(title, detail, error, { dedupKey: `timeline-audio::${title}::${detail}` });
}

export function installProjectAudio(): void {
  installAudio();
  if (player || typeof document === 'undefined') return;
  const p = new TimelineAudioPlayer({
    pool: playbackSources,
    createElement: () => {
      const el = document.createElement('audio');
      el.preload = 'auto';
      host().appendChild(el);
      return el as unknown as MediaElement;
    },
    onError: reportTimelineAudioError,
  });
  player = p;
  let identity = mixSources([]);
  const sync = () => {
    const s = useAnimationStore.getState();
    const source = s.audioSource as AudioSourceRecord | null;
    // A new source revoked the prepared sources: every element starts again. A clip edit keeps
    // the elements of the other inputs; the edited one follows its new envelope.
    const next = mixSources(source?.inputs ?? []);
    if (next !== identity) p.clear();
    identity = next;
    p.setInputs(source?.inputs ?? [], source?.volume ?? 1, source ? { offsetSec: source.offsetSec, clipStartSec: source.clipStartSec, clipEndSec: source.clipEndSec, durationSecs: source.durationSecs } : undefined);
  };
  let lastSource: unknown = undefined;
  useAnimationStore.subscribe((s) => {
    if (s.audioSource !== lastSource) {
      lastSource = s.audioSource;
      sync();
    }
    const playing = s.timeline.isPlaying === true;
    p.follow(s.timeline.currentTime, playing, performance.now());
    liveAudioHooks.fileTransport?.(s.timeline.currentTime, playing);
  });
  sync();
}
