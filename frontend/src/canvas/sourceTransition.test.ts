import { describe, expect, it } from 'vitest';
import {
  beginSourceTransition,
  checkRenderToken,
  getSourceEpoch,
  isSourceTransitionActive,
  onSourceTransition,
} from './sourceTransition';

describe('source transition lock', () => {
  it('raises the epoch once at each end, refuses a second begin and stale tokens', () => {
    const token = getSourceEpoch();
    const phases: string[] = [];
    const off = onSourceTransition((phase, epoch) => phases.push(`${phase}:${epoch - token}`));
    const handle = beginSourceTransition();
    expect(isSourceTransitionActive()).toBe(true);
    expect(() => beginSourceTransition()).toThrow('A source image transition is already in progress');
    expect(() => checkRenderToken(getSourceEpoch())).toThrow(
      'RENDER_CANCELLED: source image is being replaced',
    );
    handle.end();
    handle.end();
    off();
    expect(phases).toEqual(['start:1', 'end:2']);
    expect(() => checkRenderToken(token)).toThrow('RENDER_CANCELLED');
    expect(() => checkRenderToken(getSourceEpoch())).not.toThrow();
  });

  it('ends the transition when a start listener throws', () => {
    const off = onSourceTransition((phase) => {
      if (phase === 'start') throw new Error('listener failed');
    });
    expect(() => beginSourceTransition()).toThrow('listener failed');
    off();
    expect(isSourceTransitionActive()).toBe(false);
  });
});
