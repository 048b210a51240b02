// @vitest-environment happy-dom
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { SliderInput } from './SliderInput';
import { ParameterScopeContext, defaultParameterScope, useParameterScope, useScopeSample, type AnimatedSample, type ParameterScope } from './parameterScope';

afterEach(cleanup);

// A scope whose samples come from a table that the test moves, as the playhead moves them.
function movingScope(samples: Record<string, AnimatedSample>) {
  const listeners = new Set<() => void>();
  const scope: ParameterScope = {
    ...defaultParameterScope,
    effectId: 'e1',
    animationMode: true,
    sample: (path) => samples[path] ?? { animated: false },
    subscribeSamples: (onChange) => {
      listeners.add(onChange);
      return () => listeners.delete(onChange);
    },
  };
  const move = (next: Record<string, AnimatedSample>) =>
    act(() => {
      Object.assign(samples, next);
      for (const l of listeners) l();
    });
  return { scope, move };
}

const draws: Record<string, number> = {};
function Probe({ path }: { path: string }) {
  const sample = useScopeSample(useParameterScope(), path);
  draws[path] = (draws[path] ?? 0) + 1;
  return <span data-testid={path}>{sample.animated ? JSON.stringify(sample.value) : 'stored'}</span>;
}

describe('sampled values while the playhead moves', () => {
  it('draws again only the controls whose own sample changed', () => {
    const { scope, move } = movingScope({ level: { animated: true, value: 10 }, held: { animated: true, value: 3 }, color: { animated: true, value: [1, 2, 3] } });
    for (const k of Object.keys(draws)) delete draws[k];
    render(
      <ParameterScopeContext.Provider value={scope}>
        {['level', 'held', 'plain', 'color'].map((p) => (
          <Probe key={p} path={p} />
        ))}
      </ParameterScopeContext.Provider>,
    );
    const before = { ...draws };
    // The level moves; the held value, the unanimated row and an equal colour (a new list) do not.
    move({ level: { animated: true, value: 42 }, held: { animated: true, value: 3 }, color: { animated: true, value: [1, 2, 3] } });
    expect(screen.getByTestId('level').textContent).toBe('42');
    expect(screen.getByTestId('held').textContent).toBe('3');
    expect(screen.getByTestId('plain').textContent).toBe('stored');
    expect(draws.level).toBe(before.level + 1);
    expect([draws.held, draws.plain, draws.color]).toEqual([before.held, before.plain, before.color]);
    move({ color: { animated: true, value: [1, 2, 4] } });
    expect(screen.getByTestId('color').textContent).toBe('[1,2,4]');
  });

  it('a slider shows the sampled value at the new playhead', () => {
    const { scope, move } = movingScope({ threshold: { animated: true, value: 10 } });
    render(
      <ParameterScopeContext.Provider value={scope}>
        <SliderInput label="Threshold" parameterPath="threshold" value={0} min={0} max={255} onChange={() => {}} />
      </ParameterScopeContext.Provider>,
    );
    // Animated, the field is read-only and shows the sample.
    const field = screen.getByLabelText('Threshold') as HTMLInputElement;
    expect(field.value).toBe('10.00');
    move({ threshold: { animated: true, value: 200 } });
    expect(field.value).toBe('200.00');
  });
});
