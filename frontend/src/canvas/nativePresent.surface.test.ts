// @vitest-environment happy-dom
// The native canvas presentation in a page: the styles while the native surface shows through
// the canvas, and the canvas hook under the view library's strict mode.
import { act, cleanup, renderHook } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { bridgeModule, fake } from './testing/fakeBridge';

vi.mock('../bridge', () => bridgeModule);

const { revealNativeSurface, useNativeCanvasPresentation, resetNativePresentForTests } = await import('./nativePresent');
const { resetNativeCommandsForTests } = await import('./nativePresentCommands');
const { resetNativeOwnershipForTests } = await import('./nativeOwnership');

afterEach(() => {
  cleanup();
  fake.reset();
  fake.capabilities.nativePresenter = false;
  resetNativeCommandsForTests();
  resetNativeOwnershipForTests();
  resetNativePresentForTests();
});

describe('revealing the native surface', () => {
  it('gives back only what it took: styles the view changed meanwhile stay', () => {
    const area = document.createElement('div');
    area.style.background = 'red';
    const content = document.createElement('div');
    content.style.transform = 'scale(1)';
    const canvas = document.createElement('canvas');
    content.appendChild(canvas);
    area.appendChild(content);
    document.body.appendChild(area);

    const first = revealNativeSurface(canvas);
    const second = revealNativeSurface(canvas);
    expect(canvas.style.visibility).toBe('hidden');
    expect(area.style.background).toBe('transparent');
    // The view zooms and hides the area while the native surface shows.
    content.style.transform = 'scale(2)';
    area.style.opacity = '0';

    first();
    expect(canvas.style.visibility).toBe('hidden');
    second();
    expect(canvas.getAttribute('style')).toBeNull();
    expect(area.style.background).toBe('red');
    expect(area.style.opacity).toBe('0');
    expect(content.style.transform).toBe('scale(2)');
    expect(content.style.background).toBe('');
    area.remove();
  });
});

describe('the canvas hook', () => {
  it('takes the presenter session after the strict mode mounts it a second time', async () => {
    fake.capabilities.nativePresenter = true;
    fake.on('set_native_present_enabled', () => ({ initialized: true, session: 4, epoch: 0 }));
    // A presenter that never confirms: the hook stays prepared but inactive.
    fake.on('get_native_present_health', () => ({
      healthy: false,
      initialized: true,
      session: 4,
      epoch: 0,
      handoffNonce: 0,
      revealed: false,
      presentSequence: 0,
      layerBusy: false,
      admission: { state: 'known', owner: null },
    }));
    const ref = { current: document.createElement('canvas') };
    const hook = renderHook(() => useNativeCanvasPresentation(ref, true, false), { wrapper: StrictMode });
    await act(async () => {
      for (let i = 0; i < 50; i += 1) await Promise.resolve();
    });
    expect(hook.result.current).toMatchObject({ prepared: true, session: 4, frameSubmissionEnabled: true });
    expect(hook.result.current.handoffNonce).toBeGreaterThan(0);
    hook.unmount();
  });
});
