// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', () => ({ invoke: async () => null, listen: async () => () => {} }));

import { runCommand, useCommandRegistry } from '../shell/commands';
import { setLogForwarder } from '../shell/logger';
import { useImageStore } from '../stores/imageStore';
import { useLayerStackStore } from '../stores/layerStackStore';
import { useSettingsStore } from '../stores/settingsStore';
import { EffectSearch } from './EffectSearch';
import { PREVIEW_REST_MS, previewKind } from './PreviewCard';

setLogForwarder(async () => null);

const box = () => screen.getByRole('combobox', { name: 'search effects' }) as HTMLInputElement;

beforeEach(() => {
  useImageStore.setState({ originalImageData: { width: 2, height: 2 } as ImageData });
  useSettingsStore.setState({ favoriteEffectEndpointIds: [], recentEffectEndpointIds: [] });
  useLayerStackStore.setState({ items: [], selectedEffectId: null, selectedEffectIds: [] });
});
afterEach(() => {
  cleanup();
  useImageStore.setState({ originalImageData: null });
  useCommandRegistry.setState({ commands: new Map(), version: 0 });
});

describe('effect search box', () => {
  it('is disabled without a source image and closes and clears when it becomes disabled', () => {
    render(<EffectSearch />);
    fireEvent.change(box(), { target: { value: 'inv' } });
    expect(screen.getAllByRole('menuitem').length).toBeGreaterThan(0);
    act(() => useImageStore.setState({ originalImageData: null }));
    expect(box().disabled).toBe(true);
    expect(box().value).toBe('');
    expect(screen.queryAllByRole('menuitem')).toHaveLength(0);
  });

  it('focuses through effects.searchFocus and shows "No favorites" disabled', async () => {
    render(<EffectSearch />);
    await act(async () => {
      expect(await runCommand('effects.searchFocus')).toBe(true);
    });
    expect(document.activeElement).toBe(box());
    fireEvent.mouseEnter(screen.getByText('Favorites').closest('[role="menuitem"]')!);
    const none = screen.getByText('No favorites').closest('[role="menuitem"]')!;
    expect(none.getAttribute('aria-disabled')).toBe('true');
  });

  it('Enter adds the first result, clears the text and leaves the box', () => {
    render(<EffectSearch />);
    box().focus();
    fireEvent.change(box(), { target: { value: 'invert' } });
    fireEvent.keyDown(box(), { key: 'Enter' });
    expect(useLayerStackStore.getState().items[0]).toMatchObject({ type: 'filter', parameters: { effectType: 'invert' } });
    expect(box().value).toBe('');
    expect(document.activeElement).not.toBe(box());
  });

  it('shows "No matches" with the name "No matching effects"; Enter on it keeps the text and the box', () => {
    render(<EffectSearch />);
    box().focus();
    fireEvent.change(box(), { target: { value: 'zzzzzz' } });
    expect(screen.getByRole('menuitem', { name: 'No matching effects' }).textContent).toContain('No matches');
    fireEvent.keyDown(box(), { key: 'Enter' });
    expect(box().value).toBe('zzzzzz');
    expect(document.activeElement).toBe(box());
    expect(screen.getByRole('menuitem', { name: 'No matching effects' })).toBeTruthy();
  });

  it('Tab moves to the active row’s star, Enter toggles without choosing, Escape closes, clears and returns', () => {
    render(<EffectSearch />);
    box().focus();
    fireEvent.change(box(), { target: { value: 'invert' } });
    fireEvent.keyDown(box(), { key: 'Tab' });
    const star = screen.getByRole('button', { name: 'Favorite Invert' });
    expect(document.activeElement).toBe(star);
    fireEvent.keyDown(star, { key: 'Enter' });
    expect(useSettingsStore.getState().favoriteEffectEndpointIds).toEqual(['filter.invert']);
    expect(useLayerStackStore.getState().items).toHaveLength(0);
    const pressed = screen.getByRole('button', { name: 'Unfavorite Invert' });
    expect(pressed.getAttribute('aria-pressed')).toBe('true');
    fireEvent.keyDown(pressed, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(pressed);
    fireEvent.keyDown(pressed, { key: 'Escape' });
    expect(box().value).toBe('');
    expect(document.activeElement).toBe(box());
    expect(screen.queryAllByRole('menuitem')).toHaveLength(0);
  });

  it('a held Enter on a star in Favorites unfavourites once and adds nothing once focus is back in the box', () => {
    useSettingsStore.setState({ favoriteEffectEndpointIds: ['filter.invert', 'filter.threshold'] });
    render(<EffectSearch />);
    box().focus();
    fireEvent.click(box());
    // Enter on the active "Favorites" opens the collection.
    fireEvent.keyDown(box(), { key: 'Enter' });
    expect(screen.getByRole('menuitem', { name: 'Threshold' })).toBeTruthy();
    fireEvent.keyDown(box(), { key: 'Tab' });
    const star = screen.getByRole('button', { name: 'Unfavorite Invert' });
    expect(document.activeElement).toBe(star);
    fireEvent.keyDown(star, { key: 'Enter' });
    expect(useSettingsStore.getState().favoriteEffectEndpointIds).toEqual(['filter.threshold']);
    expect(document.activeElement).toBe(box());
    // The key's repeats now reach the box, whose active row is Threshold.
    fireEvent.keyDown(box(), { key: 'Enter', repeat: true });
    fireEvent.keyDown(box(), { key: 'Enter', repeat: true });
    expect(useLayerStackStore.getState().items).toHaveLength(0);
    expect(useSettingsStore.getState().favoriteEffectEndpointIds).toEqual(['filter.threshold']);
    // On a star of the results, repeats do not flip the favourite back and forth.
    fireEvent.change(box(), { target: { value: 'invert' } });
    fireEvent.keyDown(box(), { key: 'Tab' });
    const invert = screen.getByRole('button', { name: 'Favorite Invert' });
    fireEvent.keyDown(invert, { key: ' ' });
    fireEvent.keyDown(invert, { key: ' ', repeat: true });
    expect(useSettingsStore.getState().favoriteEffectEndpointIds).toEqual(['filter.threshold', 'filter.invert']);
    expect(useLayerStackStore.getState().items).toHaveLength(0);
  });
});

describe('preview card', () => {
  it.each([
    ['generative.plasma', 'generator'],
    ['generative.procedural.moire', 'generator'],
    ['generative.procedural.custom', 'comparison'],
    ['temporal.frame_echo', 'motion'],
    ['filter.invert', 'comparison'],
  ])('%s previews as %s', (id, kind) => {
    expect(previewKind(id)).toBe(kind);
  });

  it('opens after the pointer rests on a described leaf and closes on a key press', () => {
    vi.useFakeTimers();
    try {
      render(<EffectSearch />);
      fireEvent.change(box(), { target: { value: 'invert' } });
      const leaf = screen.getByRole('menuitem', { name: 'Invert' });
      fireEvent.mouseEnter(leaf);
      act(() => void vi.advanceTimersByTime(PREVIEW_REST_MS - 50));
      expect(screen.queryByRole('tooltip')).toBeNull();
      act(() => void vi.advanceTimersByTime(100));
      const card = screen.getByRole('tooltip');
      expect(card.textContent).toContain('Flip every colour to its opposite');
      // No picker preview is embedded for it: the card shows no image.
      expect(card.querySelector('img')).toBeNull();
      fireEvent.keyDown(window, { key: 'Shift' });
      expect(screen.queryByRole('tooltip')).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it('opens no card when the pointer leaves the row before resting there', () => {
    vi.useFakeTimers();
    try {
      render(<EffectSearch />);
      fireEvent.change(box(), { target: { value: 'bokeh' } });
      const leaf = screen.getByRole('menuitem', { name: 'Bokeh' });
      fireEvent.mouseEnter(leaf);
      act(() => void vi.advanceTimersByTime(PREVIEW_REST_MS / 2));
      fireEvent.mouseLeave(leaf);
      act(() => void vi.advanceTimersByTime(PREVIEW_REST_MS * 2));
      expect(screen.queryByRole('tooltip')).toBeNull();
      // Resting on it again opens the card.
      fireEvent.mouseEnter(leaf);
      act(() => void vi.advanceTimersByTime(PREVIEW_REST_MS + 50));
      expect(screen.getByRole('tooltip').textContent).toContain('Bokeh');
    } finally {
      vi.useRealTimers();
    }
  });
});
