// @vitest-environment happy-dom
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { bridgeModule } from './testing/fakeBridge';

vi.mock('../bridge', () => bridgeModule);

const { CanvasFooter } = await import('./CanvasFooter');
const { useTimelineStore } = await import('../stores/timelineStore');
const { useSettingsStore } = await import('../stores/settingsStore');

afterEach(() => cleanup());

describe('canvas footer', () => {
  it('shows the project rate and makes the canvas frame cap follow it whenever it changes', async () => {
    const project = useTimelineStore.getState().createProject('Shot', 3, 24);
    await act(async () => {
      render(<CanvasFooter />);
    });
    expect(screen.getByText('24fps')).toBeTruthy();
    act(() => useSettingsStore.getState().set({ canvasFpsCap: 60 }));
    act(() => useTimelineStore.setState({ project: { ...project, frameRate: 30, frameStep: 2 } }));
    expect(screen.getByText('30fps ·2')).toBeTruthy();
    expect(useSettingsStore.getState().canvasFpsCap).toBe(30);
  });
});
