// The seam the timeline benchmark drives: installed only when the page's local storage holds
// "quorvane-timeline-bench" = "1" (the benchmark sets it before the page loads). It loads a
// project, times each sample-and-apply step of the frame renderer, and runs the bare sampler
// over the same tracks.
import { useLayerStackStore } from '../stores/layerStackStore';
import { useAnimationStore } from './animationStore';
import { sampledStack } from './frameRenderer';
import { sampleTrack } from './sampling';
import type { AnimationProject } from './types';

export function installTimelineBenchHandle(): void {
  try {
    if (typeof localStorage === 'undefined' || localStorage.getItem('quorvane-timeline-bench') !== '1') return;
  } catch {
    return;
  }
  const steps: number[] = [];
  const seeks: number[] = [];
  useAnimationStore.subscribe((s, prior) => {
    if (s.timeline.currentTime === prior.timeline.currentTime || !s.project) return;
    // One scrub step's page work besides the render: sampling every track and writing the values.
    const started = performance.now();
    seeks.push(started);
    sampledStack(useLayerStackStore.getState().items, s.timeline.currentTime);
    steps.push(performance.now() - started);
  });
  (window as unknown as Record<string, unknown>).__quorvaneTimelineBench = {
    load: (project: AnimationProject) => {
      useAnimationStore.setState({ project });
      useAnimationStore.getState().setPreviewMode('animation');
    },
    steps: () => steps.splice(0),
    /** When the playhead moved, in page time. */
    seeks: () => seeks.splice(0),
    /** Milliseconds per step of sampling every track, without applying, over `n` times. */
    bareLoop: (n: number) => {
      const p = useAnimationStore.getState().project;
      if (!p) return NaN;
      let sink = 0;
      const started = performance.now();
      for (let i = 0; i < n; i += 1) {
        const t = (i / n) * p.duration;
        for (const track of p.tracks) {
          const v = sampleTrack(track, t);
          if (typeof v === 'number') sink += v;
        }
      }
      (window as unknown as { __sink?: number }).__sink = sink;
      return (performance.now() - started) / n;
    },
  };
}
