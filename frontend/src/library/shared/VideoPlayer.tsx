// The small video player of the library previews: nothing preloaded, its own keys (Space,
// frame steps, start and end), controls and statuses; a local playback area for the editor.
import { useEffect, useRef, useState } from 'react';
import { useAnimationStore } from '../../timeline/animationStore';
import { frameStep } from './placement';

const clock = (t: number) => {
  const s = Math.max(0, Math.floor(Number.isFinite(t) ? t : 0));
  return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
};

function editable(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  return !!el && (el.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName));
}

/**
 * `keyScope` "dialog": the player's keys act anywhere in the dialog around it (a full-size
 * preview, where the dialog and not the player has the focus when it opens), and the editor's
 * transport keys and shortcuts do not see them; otherwise only while the player has the focus.
 */
export function VideoPlayer(props: {
  src: string;
  poster?: string;
  width?: number;
  height?: number;
  active?: boolean;
  keyScope?: 'player' | 'dialog';
}) {
  const video = useRef<HTMLVideoElement>(null);
  const area = useRef<HTMLDivElement>(null);
  const [playing, setPlaying] = useState(false);
  const [time, setTime] = useState(0);
  const [duration, setDuration] = useState<number | null>(null);
  const [muted, setMuted] = useState(false);
  const [volume, setVolume] = useState(1);
  const [status, setStatus] = useState<'idle' | 'waiting' | 'error'>('idle');
  const [message, setMessage] = useState<string | null>(null);
  // Steps and start or end jumps asked for before the metadata is loaded, done in order once it is.
  const pendingStep = useRef<(-1 | 1 | 'start' | 'end')[]>([]);
  const rate = () => useAnimationStore.getState().project?.frameRate ?? 60;

  const step = (dir: -1 | 1) => {
    const v = video.current;
    if (!v) return;
    if (!Number.isFinite(v.duration)) {
      pendingStep.current.push(dir);
      return;
    }
    v.pause();
    v.currentTime = frameStep(v.currentTime, v.duration, rate(), dir);
  };
  const jump = (to: 'start' | 'end') => {
    const v = video.current;
    if (!v) return;
    if (!Number.isFinite(v.duration)) {
      pendingStep.current.push(to);
      return;
    }
    v.currentTime = to === 'start' ? 0 : frameStep(v.duration, v.duration, rate(), 1);
  };
  const toggle = () => {
    const v = video.current;
    if (!v) return;
    if (v.paused) v.play().catch(() => setMessage('Could not play this preview. Try again.'));
    else v.pause();
  };

  useEffect(() => {
    if (props.active === false) video.current?.pause();
  }, [props.active]);
  useEffect(() => {
    const v = video.current;
    return () => {
      // Dropping the source stops the download.
      if (v) {
        v.removeAttribute('src');
        v.load();
      }
    };
  }, []);

  /** Acts on a player key; answers whether the key was one of them. */
  const playerKey = (e: KeyboardEvent | React.KeyboardEvent): boolean => {
    if (editable(e.target) && !(e.target as HTMLElement).matches('input[type="range"]')) return false;
    const slider = (e.target as HTMLElement).matches('input[type="range"]');
    if (e.key === ' ') {
      e.preventDefault();
      if (!e.repeat) toggle();
      return true;
    }
    if ((e.key === 'ArrowLeft' || e.key === 'ArrowRight') && !slider) {
      e.preventDefault();
      const dir = e.key === 'ArrowLeft' ? -1 : 1;
      if (e.ctrlKey || e.metaKey) jump(dir < 0 ? 'start' : 'end');
      else step(dir);
      return true;
    }
    return false;
  };
  // The player keeps its keys from the editor; Escape and Tab still reach its drawer or dialog.
  const onKey = (e: React.KeyboardEvent) => {
    playerKey(e);
    if (e.key !== 'Escape' && e.key !== 'Tab') e.stopPropagation();
  };
  const keys = useRef(playerKey);
  keys.current = playerKey;
  const dialogKeys = props.keyScope === 'dialog';
  useEffect(() => {
    const scope = dialogKeys ? area.current?.closest('[role="dialog"]') : null;
    if (!scope) return;
    // Only the player's own keys stop here; Escape and Tab still reach the dialog.
    const onScopeKey = (e: Event) => {
      if (keys.current(e as KeyboardEvent)) e.stopPropagation();
    };
    scope.addEventListener('keydown', onScopeKey);
    return () => scope.removeEventListener('keydown', onScopeKey);
  }, [dialogKeys]);

  return (
    <div ref={area} className="qv-lib-player" data-local-playback="" tabIndex={0} onKeyDown={dialogKeys ? undefined : onKey}>
      <video
        ref={video}
        src={props.src}
        poster={props.poster}
        preload="none"
        width={props.width}
        height={props.height}
        onPlay={() => setPlaying(true)}
        onPause={() => setPlaying(false)}
        onTimeUpdate={(e) => setTime(e.currentTarget.currentTime)}
        onLoadedMetadata={(e) => {
          setDuration(e.currentTarget.duration);
          for (const p of pendingStep.current.splice(0)) if (p === 'start' || p === 'end') jump(p);
            else step(p);
        }}
        onWaiting={() => setStatus('waiting')}
        onPlaying={() => setStatus('idle')}
        onCanPlay={() => setStatus('idle')}
        onError={() => setStatus('error')}
        onClick={toggle}
      />
      {status === 'waiting' && <div className="qv-lib-player-status">Loading video…</div>}
      {status === 'error' && <div className="qv-lib-player-status">Preview unavailable</div>}
      {message && <div className="qv-lib-player-status" role="alert">{message}</div>}
      <div className="qv-lib-player-controls" role="group" aria-label="Video playback controls">
        <button type="button" aria-label={playing ? 'Pause video' : 'Play video'} onClick={toggle}>
          {playing ? '❚❚' : '▶'}
        </button>
        <span>{`${clock(time)} / ${clock(duration ?? 0)}`}</span>
        <input
          type="range"
          aria-label="Video position"
          min={0}
          max={duration ?? 0}
          step={0.1}
          value={time}
          disabled={duration === null}
          onChange={(e) => {
            if (video.current) video.current.currentTime = Number(e.target.value);
          }}
        />
        <button
          type="button"
          aria-label={muted ? 'Unmute video' : 'Mute video'}
          onClick={() => {
            if (video.current) video.current.muted = !muted;
            setMuted(!muted);
          }}
        >
          {muted ? '🔇' : '🔊'}
        </button>
        <input
          type="range"
          aria-label="Video volume"
          aria-valuetext={`${Math.round(volume * 100)}%`}
          min={0}
          max={1}
          step={0.01}
          value={volume}
          onChange={(e) => {
            const v = Number(e.target.value);
            setVolume(v);
            setMuted(false);
            if (video.current) {
              video.current.volume = v;
              video.current.muted = false;
            }
          }}
        />
        <button
          type="button"
          aria-label={document.fullscreenElement ? 'Exit fullscreen' : 'Fullscreen'}
          onClick={() => {
            const run = document.fullscreenElement ? document.exitFullscreen() : area.current?.requestFullscreen();
            Promise.resolve(run).catch(() => setMessage('Could not enter fullscreen.'));
          }}
        >
          ⛶
        </button>
      </div>
    </div>
  );
}
