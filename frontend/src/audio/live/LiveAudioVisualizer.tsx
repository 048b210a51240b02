// The live input as it is captured, after levels and mutes: a wide bar for the overall loudness
// and eight narrow bars from low to high frequencies.
import './live.css';
import { useEffect, useState } from 'react';
import type { LiveAudioFrame } from '../drivers/liveSignal';
import { liveAudioSession } from './install';

const pct = (v: number) => `${Math.round(Math.min(1, Math.max(0, Number.isFinite(v) ? v : 0)) * 100)}%`;

export function LiveAudioVisualizer() {
  const [frame, setFrame] = useState<LiveAudioFrame | null>(() => liveAudioSession()?.latest ?? null);
  useEffect(() => {
    const session = liveAudioSession();
    const offFrames = session?.subscribe(setFrame);
    // A capture that ended shows no input rather than its last levels.
    const offCleared = session?.onLatestCleared(() => setFrame(null));
    return () => {
      offFrames?.();
      offCleared?.();
    };
  }, []);
  return (
    <div
      className="qv-live-visualizer"
      role="img"
      aria-label="Live audio visualizer"
      title="Shows the combined live input after levels and mutes: the wide bar is overall loudness, and the narrow bars show low-to-high frequency energy. Capture runs in Live mode."
      data-tms={frame?.tMs ?? ''}
    >
      <span className="qv-live-level" style={{ width: pct(frame?.rms ?? 0) }} />
      <span className="qv-live-bands">
        {Array.from({ length: 8 }, (_, i) => (
          <span key={i} className="qv-live-band" style={{ height: pct(frame?.bands[i] ?? 0) }} />
        ))}
      </span>
    </div>
  );
}
