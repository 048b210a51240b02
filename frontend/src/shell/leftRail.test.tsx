// @vitest-environment happy-dom
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', () => ({ invoke: async () => null, listen: async () => () => {} }));

import { useImageStore } from '../stores/imageStore';
import { useSettingsStore } from '../stores/settingsStore';
import { setLogForwarder } from './logger';
import { LeftRail } from './Layout';

setLogForwarder(async () => null);

afterEach(() => {
  cleanup();
  useImageStore.setState({ originalImageData: null });
  useSettingsStore.setState({ showLeftPanels: true });
});

describe('left rail', () => {
  it('"Effects and layers" is pressed and expanded only while the left panels show', () => {
    useSettingsStore.setState({ showLeftPanels: true });
    render(<LeftRail />);
    const toggle = () => screen.getByRole('button', { name: 'Effects and layers' });
    // Nothing open: no left panels, whatever the setting says.
    expect(toggle().hasAttribute('disabled')).toBe(true);
    expect(toggle().getAttribute('aria-pressed')).toBe('false');
    expect(toggle().getAttribute('aria-expanded')).toBe('false');
    act(() => useImageStore.setState({ originalImageData: { width: 2, height: 2 } as ImageData }));
    expect(toggle().getAttribute('aria-pressed')).toBe('true');
    expect(toggle().getAttribute('aria-expanded')).toBe('true');
    act(() => toggle().click());
    expect(useSettingsStore.getState().showLeftPanels).toBe(false);
    expect(toggle().getAttribute('aria-pressed')).toBe('false');
  });
});
